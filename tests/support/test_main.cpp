// The main of every test binary. Tests run against the simulated desktop: a developer who
// runs a test binary inside their own desktop session must never see their keys,
// clipboard, keyring or windows touched. Only inside the private test desktop that
// scripts/with-desktop starts (it sets DN_TEST_DESKTOP=1) may DN_PLATFORM choose another
// backend; a backend asked for outside it is refused here, before the platform library
// chooses, and remembered so that suites written for it can skip with a reason.
#include "test_environment.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {
std::string gRefused;
}  // namespace

namespace dn::test {
bool insideTestDesktop() {
  const char* marker = std::getenv("DN_TEST_DESKTOP");
  return marker != nullptr && std::strcmp(marker, "1") == 0;
}
const std::string& refusedPlatform() { return gRefused; }
}  // namespace dn::test

int main(int argc, char** argv) {
  const char* asked = std::getenv("DN_PLATFORM");
  if (asked == nullptr || !dn::test::insideTestDesktop()) {
    if (asked != nullptr && std::strcmp(asked, "simulated") != 0) {
      gRefused = asked;
      std::fprintf(stderr, "tests: DN_PLATFORM=%s needs the private test desktop (scripts/with-desktop); "
                           "running against the simulated desktop\n", asked);
    }
    setenv("DN_PLATFORM", "simulated", 1);
  }
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
