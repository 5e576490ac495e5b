// Countdown fault injection for the simulated desktop: "the 3rd accessibility read
// fails", "every keychain call fails from now on". Each service asks `shouldFail` once
// per operation of its category and, when told so, fails that operation the way the
// real service can fail (an error status, no value, a refused object).
#pragma once

#include <platform/api.h>

namespace platform::sim::faults {

enum class Category { Accessibility, Pasteboard, CoreAudio, Keychain, Events, Count };

// The `n`th call (1-based) of `category` from now fails; with `persistent` every call
// from then on fails too.
PLATFORM_API void failNth(Category category, long n, bool persistent);

// Clears every armed fault and resets the call counts.
PLATFORM_API void clear();

// Counts one call of `category` and answers whether it must fail.
PLATFORM_API bool shouldFail(Category category);

// Calls counted in `category` since the last clear.
PLATFORM_API long callCount(Category category);

}  // namespace platform::sim::faults
