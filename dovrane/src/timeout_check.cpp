/*
 * Compares the time since a request's start with its limit and writes a debug line once the limit
 * is passed. The check keeps no record of having expired: a call with a positive timeout reads the
 * clock anew, and formatSeconds turns the elapsed time into text for the line.
 */
#include "timeout_check.h"

#include <common/stdout_line.h>
#include <platform/clock.h>

#include <charconv>
#include <cmath>
#include <utility>

namespace dovrane {

TimeoutCheck::TimeoutCheck(int32_t timeoutMs, double startTime, std::string operation)
    : timeoutMs_(timeoutMs), startTime_(startTime), timeoutSeconds_(timeoutMs / 1000.0),
      operation_(std::move(operation)) {}

bool TimeoutCheck::operator()() const {
  if (timeoutMs_ <= 0) return false;
  const double elapsed = platform::clock::absoluteTime() - startTime_;
  // Reaching the limit exactly is still in time: 500 ms becomes 0.5, and an elapsed 0.5 does not
  // expire.
  if (!(elapsed > timeoutSeconds_)) return false;
  common::printLine("DEBUG: " + operation_ + " timeout after " + formatSeconds(elapsed) + " seconds");
  return true;
}

std::string formatSeconds(double seconds) {
  char buffer[64];
  const double magnitude = std::fabs(seconds);
  // Plain decimals between 1e-4 and 2^53, exponent form outside; integral values keep ".0".
  const bool plain = seconds == 0 || (magnitude >= 1e-4 && magnitude < 9007199254740992.0);
  auto result = plain ? std::to_chars(buffer, buffer + sizeof buffer, seconds, std::chars_format::fixed)
                      : std::to_chars(buffer, buffer + sizeof buffer, seconds, std::chars_format::scientific);
  std::string text(buffer, result.ptr);
  // The fixed form of 2.0 is "2", which becomes "2.0" here.
  if (plain && text.find('.') == std::string::npos && std::isfinite(seconds)) text += ".0";
  return text;
}

}  // namespace dovrane
