// The timing of one insertion on the simulated desktop, in real time (the clock is not
// moved): the keystroke is posted on the first turn of the main queue after insertText
// returns, and the user's pasteboard comes back 0.5 s after the keystroke, give or take
// one slice of the main run loop (5 ms when served by runMainUntil).
#include <benchmark/benchmark.h>

#include <wendrel.h>

#include <platform/clock.h>
#include <platform/dispatch.h>
#include <platform/pasteboard.h>
#include <platform/sim/desktop.h>

#include <chrono>

namespace {

constexpr const char* kDesktop = R"({
  "applications": [{"pid": 501, "windows": [{"id": "w", "children": [
      {"id": "field", "role": "AXTextField", "value": "", "selection": [0, 0]}]}],
    "focusedWindow": "w", "focusedElement": "field"}],
  "frontmost": 501,
  "pasteboard": {"items": [{"types": [{"type": "public.utf8-plain-text", "text": "the user's words"}]}]}
})";

bool userPasteboardIsBack() {
  return platform::pasteboard::generalPasteboard().stringForType(platform::pasteboard::kTypeString) ==
         std::optional<std::string>("the user's words");
}

// Iteration time: from the keystroke to the restore (the target is 0.5 s).
void BM_InsertionKeystrokeAndRestore(benchmark::State& state) {
  if (!platform::sim::loadScenario(kDesktop)) {
    state.SkipWithError("scenario refused");
    return;
  }
  double turnsToKeystroke = 0, worstTurns = 0, deviation = 0, worstDeviation = 0;
  for (auto _ : state) {
    platform::sim::clearPostedEvents();
    if (insertText("benchmark ") != 1) state.SkipWithError("insertText refused");

    // Serve the main queue one turn at a time until the keystroke is out.
    int turns = 0;
    while (platform::sim::postedEvents().size() < 2 && turns < 100) {
      platform::RunLoop::main().runInMode(platform::RunLoopMode::Default, 0, false);
      ++turns;
    }
    const auto posted = std::chrono::steady_clock::now();
    platform::runMainUntil(userPasteboardIsBack, 5.0);
    const double restoredAfter =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - posted).count();
    state.SetIterationTime(restoredAfter);

    turnsToKeystroke += turns;
    worstTurns = std::max<double>(worstTurns, turns);
    deviation += std::abs(restoredAfter - 0.5);
    worstDeviation = std::max(worstDeviation, std::abs(restoredAfter - 0.5));
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["turnsToKeystroke"] = turnsToKeystroke / n;
  state.counters["worstTurns"] = worstTurns;
  state.counters["restoreDeviation_ms"] = deviation / n * 1000;
  state.counters["worstDeviation_ms"] = worstDeviation * 1000;
}
BENCHMARK(BM_InsertionKeystrokeAndRestore)->UseManualTime()->Iterations(10)->Unit(benchmark::kMillisecond);

}  // namespace
