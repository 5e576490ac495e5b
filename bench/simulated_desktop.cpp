// The benchmarks measure the libraries on the simulated desktop: ask for it before the
// platform library chooses its backend at the first platform call (this initialiser runs
// before main; the platform library's own initialisers choose nothing).
#include <cstdlib>

namespace {
[[maybe_unused]] const int kSimulated = setenv("DN_PLATFORM", "simulated", 1);
}  // namespace
