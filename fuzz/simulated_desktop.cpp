// Every fuzz target drives the simulated desktop: ask for it before the platform library
// chooses its backend at the first platform call. A static initialiser rather than
// LLVMFuzzerInitialize, which some targets define for themselves (quiet_stdout.h).
#include <cstdlib>

namespace {
[[maybe_unused]] const bool kSimulatedDesktop = [] {
  setenv("DN_PLATFORM", "simulated", 1);
  return true;
}();
}  // namespace
