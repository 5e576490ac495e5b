// Character counting and cutting on large texts: every operation should grow linearly
// with the text (compare the 1 MB and 10 MB rows), including texts built to defeat
// shortcuts (regional indicators only, one huge combining sequence).
#include <common/text.h>

#include <benchmark/benchmark.h>

#include <string>

namespace text = common::text;

namespace {

// English words with emoji (ZWJ families, skin tones, flags), combining marks, CJK and
// Hangul mixed in, the kind of text a chat window shows.
std::string mixedText(std::size_t bytes) {
  const std::string pieces[] = {
      "The quick brown fox jumps over the lazy dog. ",
      "caf\x65\xCC\x81 na\xC3\xAFve ",
      "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7 ",
      "\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD ",
      "\xF0\x9F\x87\xAB\xF0\x9F\x87\xB7\xF0\x9F\x87\xAF\xF0\x9F\x87\xB5 ",
      "\xE6\xBC\xA2\xE5\xAD\x97\xE3\x81\x8B\xE3\x81\xAA ",
      "\xED\x95\x9C\xEA\xB5\xAD\xEC\x96\xB4\r\n",
  };
  std::string s;
  s.reserve(bytes + 64);
  for (std::size_t i = 0; s.size() < bytes; ++i) s += pieces[i % std::size(pieces)];
  return s;
}

std::string repeated(const std::string& unit, std::size_t bytes) {
  std::string s;
  s.reserve(bytes + unit.size());
  while (s.size() < bytes) s += unit;
  return s;
}

const std::string& mixed(std::size_t bytes) {
  static const std::string small = mixedText(1 << 20), large = mixedText(10 << 20);
  return bytes == (1u << 20) ? small : large;
}

void setBytes(benchmark::State& state, std::size_t bytes) {
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
  state.SetComplexityN(static_cast<int64_t>(bytes));
}

void BM_CountMixed(benchmark::State& state) {
  const std::string& s = mixed(state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(text::characterCount(s));
  setBytes(state, s.size());
}

void BM_FirstHalfMixed(benchmark::State& state) {
  const std::string& s = mixed(state.range(0));
  const std::size_t half = text::characterCount(s) / 2;
  for (auto _ : state) benchmark::DoNotOptimize(text::firstCharacters(s, half));
  setBytes(state, s.size());
}

void BM_LastHalfMixed(benchmark::State& state) {
  const std::string& s = mixed(state.range(0));
  const std::size_t half = text::characterCount(s) / 2;
  for (auto _ : state) benchmark::DoNotOptimize(text::lastCharacters(s, half));
  setBytes(state, s.size());
}

// The common cut: a few thousand characters from one end of a large text.
void BM_Last5000Mixed(benchmark::State& state) {
  const std::string& s = mixed(state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(text::lastCharacters(s, 5000));
}

void BM_CountAscii(benchmark::State& state) {
  const std::string s = repeated("plain ASCII words and digits 0123456789\n", state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(text::characterCount(s));
  setBytes(state, s.size());
}

// Flags only: pairing depends on everything before, the worst case for walking backward.
void BM_LastHalfRegionalIndicators(benchmark::State& state) {
  const std::string s = repeated("\xF0\x9F\x87\xA6", state.range(0));
  const std::size_t half = text::characterCount(s) / 2;
  for (auto _ : state) benchmark::DoNotOptimize(text::lastCharacters(s, half));
  setBytes(state, s.size());
}

void BM_CountRegionalIndicators(benchmark::State& state) {
  const std::string s = repeated("\xF0\x9F\x87\xA6", state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(text::characterCount(s));
  setBytes(state, s.size());
}

// One character of a million combining marks.
void BM_LastOfOneHugeCluster(benchmark::State& state) {
  const std::string s = "e" + repeated("\xCC\x81", state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(text::lastCharacters(s, 1));
  setBytes(state, s.size());
}

void BM_Utf16RangeMixed(benchmark::State& state) {
  const std::string& s = mixed(state.range(0));
  const std::size_t units = text::utf16Length(s);
  for (auto _ : state) benchmark::DoNotOptimize(text::characterRangeFromUtf16(s, units / 3, units / 2));
  setBytes(state, s.size());
}

void BM_TrimAndCase(benchmark::State& state) {
  const std::string s = "  " + mixed(state.range(0)) + "\n";
  for (auto _ : state) {
    benchmark::DoNotOptimize(text::trimmedView(s));
    benchmark::DoNotOptimize(text::uppercased(s));
  }
  setBytes(state, s.size());
}

#define DN_SIZES ->Arg(1 << 20)->Arg(10 << 20)->Unit(benchmark::kMillisecond)->Complexity(benchmark::oN)

BENCHMARK(BM_CountMixed) DN_SIZES;
BENCHMARK(BM_FirstHalfMixed) DN_SIZES;
BENCHMARK(BM_LastHalfMixed) DN_SIZES;
BENCHMARK(BM_Last5000Mixed)->Arg(1 << 20)->Arg(10 << 20)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CountAscii) DN_SIZES;
BENCHMARK(BM_CountRegionalIndicators) DN_SIZES;
BENCHMARK(BM_LastHalfRegionalIndicators) DN_SIZES;
BENCHMARK(BM_LastOfOneHugeCluster) DN_SIZES;
BENCHMARK(BM_Utf16RangeMixed) DN_SIZES;
BENCHMARK(BM_TrimAndCase) DN_SIZES;

}  // namespace
