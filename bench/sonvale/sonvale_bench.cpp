// Sonvale against opusenc (opus-tools) on the same WAV files and settings, in one run.
//
//   bench_sonvale [--speech=16k_mono.wav] [--stereo=48k_stereo.wav] [benchmark flags]
//
// Without files it makes 20 s of test signal of each kind, so the binary runs on its own.
// compare_opusenc.sh makes 10 minutes of real speech and runs this with repetitions in
// random interleaving, so the two encoders alternate under the same machine load.
#include <benchmark/benchmark.h>
#include <sonvale.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

extern char** environ;

namespace {

struct Input {
  std::string name;
  std::string path;
  int32_t bitrate;      // bits per second
  double seconds = 0;   // length of the audio, for the realtime factor
};

std::filesystem::path scratch() {
  static const std::filesystem::path dir = [] {
    std::string pattern = (std::filesystem::temp_directory_path() / "sonvale-bench-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    return std::filesystem::path(pattern);
  }();
  return dir;
}

uint32_t le32(const unsigned char* p) { return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24; }

double wavSeconds(const std::string& path) {
  unsigned char h[44] = {};
  std::ifstream file(path, std::ios::binary);
  file.read(reinterpret_cast<char*>(h), sizeof h);
  const uint32_t rate = le32(h + 24);
  const unsigned channels = h[22] | h[23] << 8;
  if (rate == 0 || channels == 0) return 0;
  return static_cast<double>(std::filesystem::file_size(path) - 44) / (2.0 * channels * rate);
}

// 20 s of a gliding tone with noise: enough for a quick run without generated speech.
std::string makeSignal(const std::string& name, uint32_t rate, uint16_t channels) {
  const uint32_t frames = rate * 20;
  std::vector<int16_t> samples(static_cast<std::size_t>(frames) * channels);
  uint32_t noise = 1;
  for (uint32_t f = 0; f < frames; ++f) {
    for (uint16_t c = 0; c < channels; ++c) {
      noise = noise * 1103515245u + 12345u;
      samples[f * channels + c] = static_cast<int16_t>(
          6000 * std::sin(2 * M_PI * (200.0 + 30 * c) * f / rate * (1 + 0.3 * std::sin(f * 1e-4))) +
          static_cast<int>(noise >> 23) - 256);
    }
  }
  const std::string path = (scratch() / (name + ".wav")).string();
  std::ofstream out(path, std::ios::binary);
  auto put = [&](uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) out.put(static_cast<char>(v >> (8 * i)));
  };
  const uint32_t data = frames * channels * 2;
  out << "RIFF";
  put(36 + data, 4);
  out << "WAVEfmt ";
  put(16, 4), put(1, 2), put(channels, 2), put(rate, 4), put(rate * channels * 2, 4);
  put(channels * 2, 2), put(16, 2);
  out << "data";
  put(data, 4);
  out.write(reinterpret_cast<const char*>(samples.data()), static_cast<std::streamsize>(data));
  return path;
}

int runProgram(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// CPU seconds used so far by this process or by its finished children. The machine may be
// busy with other work; CPU time shows the encoders' own cost beside the wall time.
double cpuSeconds(int who) {
  rusage usage{};
  getrusage(who, &usage);
  auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

void report(benchmark::State& state, const Input& input, double cpuUsed) {
  const auto iterations = static_cast<double>(state.iterations());
  state.counters["x_realtime"] =
      benchmark::Counter(input.seconds * iterations, benchmark::Counter::kIsRate);
  state.counters["cpu_s"] = benchmark::Counter(cpuUsed / iterations);
}

// The library as the host calls it: the simple conversion (20 ms frames, OPUS_SET_VBR 1,
// which leaves libopus's VBR constraint on, complexity at libopus's default of 9).
void sonvaleSimple(benchmark::State& state, const Input& input) {
  const std::string out = (scratch() / (input.name + ".sonvale.opus")).string();
  const double cpuBefore = cpuSeconds(RUSAGE_SELF);
  for (auto _ : state) {
    if (opus_convert_simple(input.path.c_str(), out.c_str(), input.bitrate) != 0) {
      state.SkipWithError("conversion failed");
      return;
    }
  }
  report(state, input, cpuSeconds(RUSAGE_SELF) - cpuBefore);
}

// opusenc with the same settings: constrained VBR, complexity 9, 20 ms frames.
void opusencLikeForLike(benchmark::State& state, const Input& input) {
  const std::string out = (scratch() / (input.name + ".opusenc.opus")).string();
  const double cpuBefore = cpuSeconds(RUSAGE_CHILDREN);
  for (auto _ : state) {
    if (runProgram({"opusenc", "--quiet", "--bitrate", std::to_string(input.bitrate / 1000.0),
                    "--cvbr", "--comp", "9", "--framesize", "20", input.path, out}) != 0) {
      state.SkipWithError("opusenc failed (is opus-tools installed?)");
      return;
    }
  }
  report(state, input, cpuSeconds(RUSAGE_CHILDREN) - cpuBefore);
}

// opusenc as it runs by default (unconstrained VBR, complexity 10): for reference only.
void opusencDefaults(benchmark::State& state, const Input& input) {
  const std::string out = (scratch() / (input.name + ".opusenc-default.opus")).string();
  const double cpuBefore = cpuSeconds(RUSAGE_CHILDREN);
  for (auto _ : state) {
    if (runProgram({"opusenc", "--quiet", "--bitrate", std::to_string(input.bitrate / 1000.0),
                    input.path, out}) != 0) {
      state.SkipWithError("opusenc failed (is opus-tools installed?)");
      return;
    }
  }
  report(state, input, cpuSeconds(RUSAGE_CHILDREN) - cpuBefore);
}

void headerCheck(benchmark::State& state, const Input& input) {
  OpusEncodeParams params{};
  for (auto _ : state) benchmark::DoNotOptimize(opus_parse_wav(input.path.c_str(), &params));
}

// Takes --speech= and --stereo= out of argv before Google Benchmark sees it.
std::string takeFlag(int& argc, char** argv, const std::string& flag) {
  std::string value;
  int kept = 1;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg.rfind(flag + "=", 0) == 0) value = arg.substr(flag.size() + 1);
    else argv[kept++] = argv[i];
  }
  argc = kept;
  return value;
}

}  // namespace

int main(int argc, char** argv) {
  std::string speech = takeFlag(argc, argv, "--speech");
  std::string stereo = takeFlag(argc, argv, "--stereo");
  if (speech.empty()) speech = makeSignal("signal16k_mono", 16000, 1);
  if (stereo.empty()) stereo = makeSignal("signal48k_stereo", 48000, 2);
  const std::vector<Input> inputs = {{"speech16k_mono_32k", speech, 32000, wavSeconds(speech)},
                                     {"stereo48k_64k", stereo, 64000, wavSeconds(stereo)}};

  for (const Input& input : inputs) {
    benchmark::RegisterBenchmark(("Sonvale/" + input.name).c_str(), sonvaleSimple, input)
        ->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);
    benchmark::RegisterBenchmark(("Opusenc/" + input.name).c_str(), opusencLikeForLike, input)
        ->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);
    benchmark::RegisterBenchmark(("OpusencDefaults/" + input.name).c_str(), opusencDefaults, input)
        ->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);
  }
  benchmark::RegisterBenchmark("HeaderCheck", headerCheck, inputs[0])->Unit(benchmark::kMicrosecond);

  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::error_code ignored;
  std::filesystem::remove_all(scratch(), ignored);
  return 0;
}
