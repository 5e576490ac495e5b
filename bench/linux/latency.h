// What the real-desktop road benchmarks share: the time between two instants in
// milliseconds, and one report line per path (median, 99th percentile, maximum).
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

namespace dn_bench {

using Clock = std::chrono::steady_clock;

inline double msBetween(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double, std::milli>(b - a).count();
}

inline void report(const char* what, std::vector<double> ms) {
  if (ms.empty()) {
    std::printf("%-58s no samples\n", what);
    return;
  }
  std::sort(ms.begin(), ms.end());
  auto at = [&](double q) { return ms[std::min(ms.size() - 1, static_cast<std::size_t>(q * (ms.size() - 1) + 0.5))]; };
  std::printf("%-58s median %8.3f ms   p99 %8.3f ms   max %8.3f ms   (n=%zu)\n", what, at(0.5), at(0.99), ms.back(),
              ms.size());
}

}  // namespace dn_bench
