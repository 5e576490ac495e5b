// The AT-SPI backend's speed against real applications on the private desktop:
//   scripts/with-desktop ./build/default/bench/desktop/bench_desktop
// One read of one attribute is one D-Bus round trip to the application; the focused
// element costs a search of the active window; the exports add up such calls.
#include "atspi_app.h"

#include <benchmark/benchmark.h>

#include <dovrane.h>
#include <wendrel.h>

#include <fstream>

namespace {

using namespace dn_test;

// The application of one group of benchmarks, started once and focused before each.
AtspiApp& entryApp() {
  static AtspiApp app({"zenity", "--entry", "--title=Bench", "--text=Name of the file:", "--entry-text=hello world"});
  // Statics initialize in order and once, so the first call starts the application and waits for
  // it, and later calls return at once. The result is dropped here because each benchmark goes on
  // to check focus().
  static const bool ready = app.ready("AXTextField");
  (void)ready;
  return app;
}

AtspiApp& factoryApp() {
  static AtspiApp app({"gtk3-widget-factory"});
  static const bool ready = app.ready("AXTextField");
  (void)ready;
  return app;
}

// A GtkTextView holding 1 MB of mixed text, caret in the middle.
AtspiApp& bigTextApp() {
  // Declared before app, whose arguments use the path. The stream closes when the lambda returns,
  // so the whole file is on disk before zenity opens it. A chunk is 72 bytes in UTF-8, so 14,564
  // chunks give 1,048,608 bytes, just over 1 MB.
  static const std::string file = [] {
    const std::string path = env("DN_DESKTOP_DIR") + "/bench-1mb.txt";
    std::ofstream out(path);
    const std::string chunk = "Dictation keeps the caret where the user left it. \u00e9t\u00e9 \U0001F44D\U0001F3FD \u4e2d\u6587\n";
    for (std::size_t n = 0; n < (1u << 20); n += chunk.size()) out << chunk;
    return path;
  }();
  static AtspiApp app({"zenity", "--text-info", "--editable", "--title=Big", "--filename=" + file});
  static const bool ready = app.ready("AXTextArea");
  (void)ready;
  return app;
}

bool focus(AtspiApp& app, const char* role) {
  // The command's output and result are ignored; the poll below decides, giving the focus up to
  // ten seconds to reach an element of the wanted role.
  shell("xdotool windowactivate --sync " + app.window() + " >/dev/null 2>&1");
  return waitFor([&] { return app.focusIsOurs(role); }, std::chrono::seconds(10));
}

// A macro rather than a function, because its return has to leave the benchmark itself. It comes
// before the first call of entryApp() or its siblings, so nothing is launched outside the private
// desktop.
#define DESKTOP_OR_SKIP(state)                                                           \
  if (env("DN_TEST_DESKTOP") != "1") {                                                   \
    (state).SkipWithError("run inside scripts/with-desktop");                           \
    return;                                                                              \
  }

void BM_AtspiOneAttribute(benchmark::State& state) {
  DESKTOP_OR_SKIP(state);
  if (!focus(entryApp(), "AXTextField")) return state.SkipWithError("no focus");
  // Looked up once before the loop, so that the search for the focused element stays out of the
  // timing.
  ax::ElementRef field = focusedElement();
  for (auto _ : state) {
    std::optional<ax::Value> value;
    benchmark::DoNotOptimize(ax::copyAttributeValue(field, "AXTitle", &value));
  }
}
// Much of the time passes in another process, which this process's CPU time would not show, hence
// real time.
BENCHMARK(BM_AtspiOneAttribute)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_AtspiFieldValueAndRange(benchmark::State& state) {
  DESKTOP_OR_SKIP(state);
  if (!focus(entryApp(), "AXTextField")) return state.SkipWithError("no focus");
  ax::ElementRef field = focusedElement();
  for (auto _ : state) {
    std::vector<ax::Value> slots;
    // Both attributes go into one call; compare the figure with the single read in
    // BM_AtspiOneAttribute.
    benchmark::DoNotOptimize(ax::copyMultipleAttributeValues(field, {"AXValue", "AXSelectedTextRange"}, 0, &slots));
  }
}
BENCHMARK(BM_AtspiFieldValueAndRange)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_AtspiFocusedElement(benchmark::State& state) {
  DESKTOP_OR_SKIP(state);
  if (!focus(entryApp(), "AXTextField")) return state.SkipWithError("no focus");
  // Here the lookup itself is timed, so it stays inside the loop.
  for (auto _ : state) benchmark::DoNotOptimize(focusedElement());
}
BENCHMARK(BM_AtspiFocusedElement)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_InputStateZenityEntry(benchmark::State& state) {
  DESKTOP_OR_SKIP(state);
  if (!focus(entryApp(), "AXTextField")) return state.SkipWithError("no focus");
  for (auto _ : state) benchmark::DoNotOptimize(take(getCurrentInputState()));
}
BENCHMARK(BM_InputStateZenityEntry)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_RelatedContentWidgetFactory(benchmark::State& state) {
  DESKTOP_OR_SKIP(state);
  if (!focus(factoryApp(), "AXTextField")) return state.SkipWithError("no focus");
  for (auto _ : state) benchmark::DoNotOptimize(take(getFocusedElementRelatedContent(500, 500, 10000)));
}
// Slow iterations would leave few samples, so the run lasts at least two seconds.
BENCHMARK(BM_RelatedContentWidgetFactory)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

void BM_VisibleTextWidgetFactory(benchmark::State& state) {
  DESKTOP_OR_SKIP(state);
  if (!focus(factoryApp(), "AXTextField")) return state.SkipWithError("no focus");
  for (auto _ : state) benchmark::DoNotOptimize(take(getFocusedVisibleText(100000, 10000)));
}
BENCHMARK(BM_VisibleTextWidgetFactory)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

void BM_InputState1MBTextView(benchmark::State& state) {
  DESKTOP_OR_SKIP(state);
  if (!focus(bigTextApp(), "AXTextArea")) return state.SkipWithError("no focus");
  ax::ElementRef view = focusedElement();
  // A range of length 0 is a caret. The text has 60 code points per chunk, 873,840 in all, so
  // 500000 lies well inside it. It is set once, before timing.
  ax::setAttributeValue(view, "AXSelectedTextRange", ax::Value(ax::Range{500000, 0}));
  for (auto _ : state) benchmark::DoNotOptimize(take(getCurrentInputState()));
}
BENCHMARK(BM_InputState1MBTextView)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

}  // namespace

int main(int argc, char** argv) {
  ::setenv("DN_PLATFORM", "linux", 1);
  // Written out instead of using BENCHMARK_MAIN so that DN_PLATFORM is set before any benchmark
  // runs.
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
