// Clocks. Every library reads time through here, so a test or a scenario can move time
// forward instead of waiting for it.
#pragma once

#include <platform/api.h>

namespace platform::clock {

// Wall clock: seconds since 1970-01-01 00:00 UTC, fractional.
PLATFORM_API double now();

// Absolute time: seconds since 2001-01-01 00:00 UTC (the reference date of the real platform).
PLATFORM_API double absoluteTime();

// Monotonic seconds from an arbitrary origin; never goes backwards.
PLATFORM_API double monotonic();

// Nanoseconds of the monotonic clock (mach_absolute_time-style host time).
PLATFORM_API unsigned long long hostTimeNanos();

// Moves all three clocks forward by `seconds` at once. Timers and delayed work that
// become due fire at their next chance, and sleepers wake. Negative values are ignored.
PLATFORM_API void advance(double seconds);

// Total amount `advance` has added so far.
PLATFORM_API double advancedBy();

// Sleeps for `seconds` of platform time: returns early when `advance` covers the rest.
PLATFORM_API void sleepFor(double seconds);

}  // namespace platform::clock
