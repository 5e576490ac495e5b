// getCurrentInputState on 1 MB and 10 MB fields of mixed text: a plain text field (value
// path) and web-style text (text markers), with the cursor in the middle and at the end,
// through the C export on the simulated desktop; and the splitting alone.
#include <benchmark/benchmark.h>

#include <wendrel.h>

#include "input_state.h"
#include "mixed_text.h"

#include <common/text.h>
#include <platform/sim/desktop.h>

#include <nlohmann/json.hpp>

#include <cstdlib>
#include <string>

namespace {

using nlohmann::json;

enum Where : int { kMiddle = 0, kEnd = 1 };
enum Path : int { kValuePath = 0, kMarkerPath = 1 };

std::size_t megabytes(const benchmark::State& state) { return static_cast<std::size_t>(state.range(0)) << 20; }

// A character boundary near the middle: just after a space.
std::size_t middleBoundary(const std::string& text) { return text.find(' ', text.size() / 2) + 1; }

// A desktop whose focused field holds `text` with the cursor in the middle or at the end.
bool loadField(const std::string& text, Where where, Path path) {
  const std::string before = where == kEnd ? text : text.substr(0, middleBoundary(text));
  const long cursor = static_cast<long>(common::text::utf16Length(before));
  json field = {{"id", "field"}, {"role", "AXTextArea"}, {"value", text}, {"selection", {cursor, 0}}};
  if (path == kMarkerPath) field["textMarkers"] = true;
  json window = {{"id", "window"}, {"children", json::array({field})}};
  json app = {{"pid", 501}, {"windows", json::array({window})}, {"focusedWindow", "window"}, {"focusedElement", "field"}};
  json scenario = {{"applications", json::array({app})}, {"frontmost", 501}};
  return static_cast<bool>(platform::sim::loadScenario(scenario.dump()));
}

void BM_GetCurrentInputState(benchmark::State& state) {
  const std::string text = wendrel_bench::mixedText(megabytes(state));
  const auto where = static_cast<Where>(state.range(1));
  const auto path = static_cast<Path>(state.range(2));
  if (!loadField(text, where, path)) {
    state.SkipWithError("scenario refused");
    return;
  }
  std::size_t answered = 0;
  for (auto _ : state) {
    char* result = getCurrentInputState();
    answered += std::string_view(result).size();
    benchmark::DoNotOptimize(result);
    freeString(result);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
  state.counters["answerBytes"] = static_cast<double>(answered) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_GetCurrentInputState)
    ->ArgNames({"MB", "atEnd", "markers"})
    ->ArgsProduct({{1, 10}, {kMiddle, kEnd}, {kValuePath, kMarkerPath}})
    ->Unit(benchmark::kMillisecond);

// The value path's work without the simulated desktop: split at a UTF-16 range, shorten,
// write JSON. Linear fit over 1 to 10 MB.
void BM_SplitAtUtf16RangeAndWrite(benchmark::State& state) {
  const std::string text = wendrel_bench::mixedText(megabytes(state));
  const int64_t middle = static_cast<int64_t>(common::text::utf16Length(text.substr(0, middleBoundary(text))));
  for (auto _ : state) {
    std::string json = wendrel::inputStateJson(wendrel::splitAtUtf16Range(text, middle, 0));
    benchmark::DoNotOptimize(json);
  }
  state.SetComplexityN(static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_SplitAtUtf16RangeAndWrite)->Arg(1)->Arg(2)->Arg(5)->Arg(10)->Complexity(benchmark::oN)->Unit(benchmark::kMillisecond);

// The marker path's work on texts that agree (as an application answers): no counting of
// the document, whatever its size.
void BM_SplitAtMarkers(benchmark::State& state) {
  const std::string text = wendrel_bench::mixedText(megabytes(state));
  const std::string_view toCursor = std::string_view(text).substr(0, middleBoundary(text));
  for (auto _ : state) {
    std::string json = wendrel::inputStateJson(wendrel::splitAtMarkers(text, "", toCursor, toCursor));
    benchmark::DoNotOptimize(json);
  }
  state.SetComplexityN(static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_SplitAtMarkers)->Arg(1)->Arg(2)->Arg(5)->Arg(10)->Complexity(benchmark::oN)->Unit(benchmark::kMillisecond);

// The marker path's work when every text has to be counted (an application whose texts
// disagree with each other): the worst case, linear in the document.
void BM_SplitAtMarkersByCounting(benchmark::State& state) {
  const std::string text = wendrel_bench::mixedText(megabytes(state));
  const std::string_view toCursor = std::string_view(text).substr(0, middleBoundary(text));
  for (auto _ : state) {
    std::string json = wendrel::inputStateJson(wendrel::splitAtMarkersByCounting(text, "", toCursor, toCursor));
    benchmark::DoNotOptimize(json);
  }
  state.SetComplexityN(static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_SplitAtMarkersByCounting)->Arg(1)->Arg(2)->Arg(5)->Arg(10)->Complexity(benchmark::oN)->Unit(benchmark::kMillisecond);

}  // namespace
