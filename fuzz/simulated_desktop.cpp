// Every fuzz target drives the simulated desktop: ask for it before the platform library
// chooses its backend at the first platform call.
#include <cstdlib>

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
  setenv("DN_PLATFORM", "simulated", 1);
  return 0;
}
