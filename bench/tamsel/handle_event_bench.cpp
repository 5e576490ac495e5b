// The tap callback per key event, on the us and de layouts: the cheap rejections, a
// match by layout name, and a match that needs the US-QWERTY names. Every event also
// names its key and queues its report, as in the running library; the queued reports are
// delivered outside the timed region.
#include "key_tables.h"
#include "keyboard_monitor.h"
#include "shortcut_detector.h"

#include <platform/dispatch.h>
#include <platform/events.h>
#include <platform/sim/desktop.h>

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

namespace {

namespace ev = platform::events;
using tamsel::KeyboardMonitor;
using tamsel::KeyboardUtils;
using tamsel::ShortcutDetector;

bool ignoreReport(int32_t, const char*, int32_t, int32_t, const char*) { return true; }

struct Scenario {
  const char* name;
  const char* layout;
  std::vector<std::vector<std::string>> targets;
  std::vector<int32_t> held;  // keys already down
  int32_t key;                // pressed and released in turn
  bool swallowed;             // what every event of the loop must get
};

void drainReports() { platform::RunLoop::main().runInMode(platform::RunLoopMode::Default, 0, false); }

void handleEvent(benchmark::State& state, const Scenario& s) {
  if (!platform::sim::setKeyboardLayout(std::string(s.layout))) {
    state.SkipWithError("layout not available");
    return;
  }
  auto& monitor = KeyboardMonitor::shared();
  auto& detector = ShortcutDetector::shared();
  monitor.startMonitor(ignoreReport);
  detector.updateTargetShortcuts(s.targets);
  detector.resetPressingKeycodes();
  for (int32_t code : s.held) detector.handleKeyDown(code);

  ev::Event events[2];
  events[0].type = ev::kEventKeyDown;
  events[1].type = ev::kEventKeyUp;
  events[0].keyCode = events[1].keyCode = s.key;

  size_t i = 0;
  bool verdictsRight = true;
  for (auto _ : state) {
    ev::Event& e = events[i & 1];
    ev::Event* out = KeyboardMonitor::tapCallback(nullptr, e.type, &e, nullptr);
    verdictsRight &= (out == nullptr) == s.swallowed;
    if ((++i & 4095) == 0) {
      state.PauseTiming();
      drainReports();
      state.ResumeTiming();
    }
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
  drainReports();
  monitor.stopMonitor();
  detector.resetPressingKeycodes();
  if (!verdictsRight) state.SkipWithError("unexpected verdict");
}

const Scenario kScenarios[] = {
    // Rejected before any name is looked up.
    {"us/CheapReject/NoTargets", "us", {}, {}, 0, false},
    {"us/CheapReject/CountNotAllowed", "us", {{"LeftCmd", "Space"}}, {}, 49, false},
    {"us/CheapReject/AllAlphanumeric", "us", {{"Fn"}, {"LeftCmd", "Space"}}, {}, 0, false},
    {"de/CheapReject/NoTargets", "de", {}, {}, 0, false},
    {"de/CheapReject/CountNotAllowed", "de", {{"LeftCmd", "Space"}}, {}, 49, false},
    {"de/CheapReject/AllAlphanumeric", "de", {{"Fn"}, {"LeftCmd", "Space"}}, {}, 0, false},
    // Matched by the layout names of the held keys.
    {"us/LayoutNameMatch/LeftCmd+Space", "us", {{"LeftCmd", "Space"}, {"Fn"}}, {55}, 49, true},
    {"us/LayoutNameMatch/LeftCmd+Slash", "us", {{"LeftCmd", "/"}}, {55}, 44, true},
    {"de/LayoutNameMatch/LeftCmd+Minus", "de", {{"LeftCmd", "-"}}, {55}, 44, true},
    // Matched only by the US-QWERTY names (key 44 types "-" on de, named "/" on US-QWERTY).
    {"de/UsQwertyMatch/LeftCmd+Slash", "de", {{"LeftCmd", "/"}}, {55}, 44, true},
    // Both steps done and nothing matches: the most work one event can take.
    {"us/NoMatch/LeftCmd+Slash", "us", {{"LeftCmd", "Hyper"}}, {55}, 44, false},
    {"de/NoMatch/LeftCmd+SharpS", "de", {{"LeftCmd", "Hyper"}}, {55}, 27, false},
};

// The name conversions on their own (the layout is read afresh each call).
void keyName(benchmark::State& state, const char* layout, int32_t code) {
  platform::sim::setKeyboardLayout(std::string(layout));
  for (auto _ : state) benchmark::DoNotOptimize(KeyboardUtils::transformKeyCodeToKeyName(code));
}
void enKeyName(benchmark::State& state, const char* layout, int32_t code) {
  platform::sim::setKeyboardLayout(std::string(layout));
  for (auto _ : state) benchmark::DoNotOptimize(KeyboardUtils::transformKeyCodeToEnKeyName(code));
}
// The first name read after the user switched layouts: the names of the new layout are
// built then (every call here switches, so every call pays it).
void firstNameAfterLayoutSwitch(benchmark::State& state) {
  const std::string layouts[] = {"us", "de"};
  size_t i = 0;
  for (auto _ : state) {
    state.PauseTiming();
    platform::sim::setKeyboardLayout(layouts[i++ & 1]);
    state.ResumeTiming();
    benchmark::DoNotOptimize(KeyboardUtils::transformKeyCodeToKeyName(44));
  }
}

// What the main queue pays per report: the pressed-keys JSON of two held keys.
void pressedKeysJson(benchmark::State& state) {
  platform::sim::setKeyboardLayout(std::string("de"));
  for (auto _ : state) benchmark::DoNotOptimize(KeyboardMonitor::pressedKeysJson({55, 44}));
}

int registerAll() {
  for (const auto& s : kScenarios)
    benchmark::RegisterBenchmark((std::string("HandleEvent/") + s.name).c_str(),
                                 [&s](benchmark::State& state) { handleEvent(state, s); });
  benchmark::RegisterBenchmark("KeyName/us/44", keyName, "us", 44);
  benchmark::RegisterBenchmark("EnKeyName/de/44", enKeyName, "de", 44);
  benchmark::RegisterBenchmark("PressedKeysJson/de/2keys", pressedKeysJson);
  benchmark::RegisterBenchmark("KeyName/FirstAfterLayoutSwitch", firstNameAfterLayoutSwitch);
  return 0;
}
const int registered = registerAll();

}  // namespace

BENCHMARK_MAIN();
