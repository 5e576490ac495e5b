// JSON reading and writing of a large document, and the nesting guard on hostile input.
#include <common/json.h>

#include <benchmark/benchmark.h>

#include <string>

namespace json = common::json;

namespace {

// Measures how many bytes per second the JSON code writes, parses and rejects. A generated list of
// devices feeds the first two cases: one writes it pretty and sorted, the other writes it
// compactly once, before timing, and then parses that text over and over. The rejection case
// builds its own text.
json::OrderedValue document(std::size_t entries) {
  json::OrderedValue devices = json::OrderedValue::array();
  for (std::size_t i = 0; i < entries; ++i) {
    devices.push_back({{"deviceID", i}, {"name", "Microphone \xE2\x84\x96" + std::to_string(i)},
                       {"sampleRate", 48000.0}, {"volume", 0.5}, {"isMuted", false}});
  }
  return {{"inputDevices", devices}, {"defaultInputDeviceID", 1}};
}

void BM_WritePrettySorted(benchmark::State& state) {
  const auto doc = document(state.range(0));
  std::size_t bytes = 0;
  for (auto _ : state) bytes = json::writePrettySorted(doc)->size();
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}

void BM_Parse(benchmark::State& state) {
  const std::string text = *json::writeCompact(document(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(json::parse(text));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

// A long, shallow array that closes with too deep a nesting: the guard reads it all.
void BM_RejectDeepNesting(benchmark::State& state) {
  // Each unit is nine bytes: a string holding [{ and an escaped quote, then a 0. Brackets inside
  // strings open nothing, so the real depth stays at one until the final run of kMaxDepth + 1
  // brackets.
  std::string text = "[";
  while (text.size() < static_cast<std::size_t>(state.range(0))) text += "\"[{\\\"\",0,";
  text += std::string(json::kMaxDepth + 1, '[');
  for (auto _ : state) benchmark::DoNotOptimize(json::parse(text));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

BENCHMARK(BM_WritePrettySorted)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Parse)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RejectDeepNesting)->Arg(10 << 20)->Unit(benchmark::kMillisecond);

}  // namespace
