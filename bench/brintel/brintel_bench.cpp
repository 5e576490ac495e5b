// libbrintel's synchronous exports, called as a host calls them through the C API (the
// returned strings freed with free()).
//   bench_brintel           the simulated desktop with scenarios/audio_desk_setup.json:
//                           ten audio devices, a lid, a keychain, a trusted process
//   bench_brintel_desktop   the audio exports against the private desktop's PulseAudio:
//                           scripts/with-desktop ./build/default/bench/brintel/bench_brintel_desktop
#include <brintel.h>

#include <platform/sim/desktop.h>

#include "tree_paths.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <utility>

namespace {

bool simulated() {
  const char* platform = std::getenv("DN_PLATFORM");
  return platform && std::string(platform) == "simulated";
}

// A failing server answers at once with an error object: that is no figure.
void BM_GetAudioDevicesJSON(benchmark::State& state) {
  for (auto _ : state) {
    char* json = getAudioDevicesJSON();
    const bool devices = json && std::strstr(json, "\"inputDevices\"");
    std::free(json);
    if (!devices) return state.SkipWithError("no device list");
  }
}

void BM_IsAudioMuted(benchmark::State& state) {
  if (isAudioMuted() == BRINTEL_MUTE_UNKNOWN) return state.SkipWithError("mute state unreadable");
  for (auto _ : state) benchmark::DoNotOptimize(isAudioMuted());
}

// Both stores hold the identifier (the first call made it): read and compare both.
void BM_GetDeviceId(benchmark::State& state) {
  std::free(getDeviceId());
  for (auto _ : state) {
    char* id = getDeviceId();
    const bool uuid = id && std::strlen(id) == 36;
    std::free(id);
    if (!uuid) return state.SkipWithError("no identifier");
  }
}

void BM_DeviceIsLidOpen(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(deviceIsLidOpen());
}

void BM_CheckAccessibilityPermission(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(checkAccessibilityPermission());
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (!simulated()) {
    // Only the private desktop's server is ever asked: never the user's own audio.
    if (const char* desktop = std::getenv("DN_TEST_DESKTOP"); !desktop || std::string(desktop) != "1") {
      std::fprintf(stderr, "run inside scripts/with-desktop\n");
      return 1;
    }
    for (auto* bench : {benchmark::RegisterBenchmark("BM_GetAudioDevicesJSON/pulse", BM_GetAudioDevicesJSON),
                        benchmark::RegisterBenchmark("BM_IsAudioMuted/pulse", BM_IsAudioMuted)})
      bench->Unit(benchmark::kMicrosecond)->UseRealTime();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
  }

  const auto scenario = platform::sim::loadScenarioFile(dn_test::sourcePath("scenarios/audio_desk_setup.json"));
  if (!scenario) {
    std::fprintf(stderr, "scenario refused: %s\n", scenario.reason.c_str());
    return 1;
  }
  // The identifier's cache file goes to a directory of this run, never the user's own.
  char dataHome[] = "/tmp/bench-brintel-XXXXXX";
  if (!::mkdtemp(dataHome)) return 1;
  ::setenv("XDG_DATA_HOME", dataHome, 1);

  using Body = void (*)(benchmark::State&);
  const std::pair<const char*, Body> benchmarks[] = {{"BM_GetAudioDevicesJSON", BM_GetAudioDevicesJSON},
                                                     {"BM_IsAudioMuted", BM_IsAudioMuted},
                                                     {"BM_GetDeviceId", BM_GetDeviceId},
                                                     {"BM_DeviceIsLidOpen", BM_DeviceIsLidOpen},
                                                     {"BM_CheckAccessibilityPermission", BM_CheckAccessibilityPermission}};
  for (const auto& [name, body] : benchmarks) benchmark::RegisterBenchmark(name, body)->Unit(benchmark::kMicrosecond);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();

  std::error_code ignored;
  std::filesystem::remove_all(dataHome, ignored);
  return 0;
}
