// Internal: the main run loop's readiness descriptor for hosts that run their own main
// loop (dnplatform.h). Not installed.
#pragma once

namespace platform::detail {

// The main run loop or the main queue got work (any thread): makes the host's descriptor
// readable. Costs one atomic load while no host has asked for the descriptor.
void mainLoopHasWork();

// The descriptor (created at the first call), or -1 when the system refuses one.
int mainLoopFd();

// Main thread: serves whatever the main loop has ready, without blocking; returns how many
// blocks, sources and timers it served (-1 off the main thread).
int dispatchMainLoop();

}  // namespace platform::detail
