// Internal: lets blocking waits notice when the platform clock jumps forward.
#pragma once

#include <functional>

namespace platform::clock::detail {

// Registers a function that `advance` calls after moving the clocks; returns its id.
// The function must take the waiter's mutex before notifying, so no wake-up is lost.
int addWaker(std::function<void()> waker);
void removeWaker(int id);

// Real seconds from now until the platform monotonic time `deadline` (0 when past).
double realSecondsUntil(double deadline);

}  // namespace platform::clock::detail
