// Accessibility trust probe: prints whether the system trusts this process for
// accessibility, as one line "true" or "false", and exits with status 0. It reads no
// arguments and no input; the answer comes from the platform without prompting.
#include <platform/accessibility.h>

#include <cstdio>

namespace {

bool trusted = false;

}  // namespace

int main() {
  try {
    trusted = platform::ax::isProcessTrusted();
  } catch (...) {
    trusted = false;  // an answer we cannot get is not trust
  }
  std::fputs(trusted ? "true\n" : "false\n", stdout);
  std::fflush(stdout);
  return 0;
}
