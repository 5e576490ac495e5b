// Converts one WAV file with libsonvale and reports the wall time and the process's peak
// resident memory, for the benchmark script's memory-against-length check.
//
//   sonvale_convert IN.wav OUT.opus BITRATE
// prints: code=<n> seconds=<wall> peak_rss_kb=<kB> output_bytes=<n>
#include <sonvale.h>
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s IN.wav OUT.opus BITRATE\n", argv[0]);
    return 2;
  }
  double ms = 0;
  uint64_t size = 0;
  int32_t bitrate = 0;
  float ratio = 0;
  const int32_t code = opus_convert_advanced(argv[1], argv[2], std::atoi(argv[3]), 20.0f, 1, 0,
                                             &ms, &size, &bitrate, &ratio);
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  std::printf("code=%d seconds=%.3f peak_rss_kb=%ld output_bytes=%llu\n", code, ms / 1000.0,
              usage.ru_maxrss, static_cast<unsigned long long>(size));
  return code == 0 ? 0 : 1;
}
