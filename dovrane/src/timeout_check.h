// The cooperative deadline of one request: asked between accessibility reads, it says
// whether the request's time is up, and says so on standard output each time it is.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace dovrane {

// Deadline of one request, measured on the platform's absolute-time clock.
class TimeoutCheck {
 public:
  // `operation` names the request in the line written when the time is up. A timeout of 0
  // or less never expires.
  TimeoutCheck(int32_t timeoutMs, double startTime, std::string operation);

  // Whether more than the timeout has passed since the start. Every call that finds the
  // time up writes "DEBUG: <operation> timeout after <seconds> seconds".
  bool operator()() const;

 private:
  int32_t timeoutMs_;
  double startTime_;
  double timeoutSeconds_;
  std::string operation_;
};

// A real number in its shortest round-trip decimal form: "0.25", "2.0", "1e-05".
std::string formatSeconds(double seconds);

}  // namespace dovrane
