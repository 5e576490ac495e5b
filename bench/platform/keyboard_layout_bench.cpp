// The keyboard monitor reads the current layout inside its tap callback for every key
// event: a source query, its layout data and one translation per key it names, up to
// about 46 keys for one shortcut match. These must stay far below the tap's budget.
#include <platform/keyboard_layout.h>
#include <platform/sim/desktop.h>

#include <benchmark/benchmark.h>

namespace {

namespace layout = platform::layout;

// One key's character read the way the key tables do: a fresh source query each time.
bool readKey(uint16_t keyCode, char16_t* out, size_t* length) {
  auto source = layout::copyCurrentKeyboardInputSource();
  if (!source) return false;
  auto data = layout::unicodeKeyLayoutData(*source);
  if (!data) return false;
  uint32_t dead = 0;
  return layout::keyTranslate(*data, keyCode, 0, 0, layout::keyboardType(), 0, &dead, 4, length, out) ==
         layout::kNoErr;
}

void BM_CopyCurrentInputSource(benchmark::State& state) {
  platform::sim::setKeyboardLayout(std::string("de"));
  for (auto _ : state) benchmark::DoNotOptimize(layout::copyCurrentKeyboardInputSource());
}
BENCHMARK(BM_CopyCurrentInputSource);

void BM_ReadOneKey(benchmark::State& state) {
  platform::sim::setKeyboardLayout(std::string("de"));
  char16_t text[4];
  size_t length = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(readKey(27, text, &length));
    benchmark::DoNotOptimize(text);
  }
}
BENCHMARK(BM_ReadOneKey);

// The worst case of one shortcut match: every layout-dependent key (0..50 but the
// section key, Return, Tab and Space: 47 keys) read one after another.
void BM_ReadAllLayoutDependentKeys(benchmark::State& state) {
  platform::sim::setKeyboardLayout(std::string("fr"));
  char16_t text[4];
  size_t length = 0;
  for (auto _ : state) {
    for (uint16_t code = 0; code < 51; ++code)
      if (code != 10 && code != 36 && code != 48 && code != 49) {
        benchmark::DoNotOptimize(readKey(code, text, &length));
        benchmark::DoNotOptimize(text);
      }
  }
}
BENCHMARK(BM_ReadAllLayoutDependentKeys);

// Switching layouts after each has been compiled once: never compiles again.
void BM_SwitchLayout(benchmark::State& state) {
  platform::sim::setKeyboardLayout(std::string("us"));
  platform::sim::setKeyboardLayout(std::string("ru"));
  bool flip = false;
  for (auto _ : state) {
    platform::sim::setKeyboardLayout(std::string(flip ? "us" : "ru"));
    flip = !flip;
  }
}
BENCHMARK(BM_SwitchLayout);

}  // namespace
