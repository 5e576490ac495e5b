// Which desktop a test binary runs against (see test_main.cpp, the main of every test
// binary): the simulated one, unless the private test desktop asked for another.
#pragma once

#include <string>

namespace dn::test {

// True inside the private test desktop of scripts/with-desktop (DN_TEST_DESKTOP=1).
bool insideTestDesktop();

// The DN_PLATFORM value refused because the binary runs outside the private test desktop
// ("" when none was refused).
const std::string& refusedPlatform();

}  // namespace dn::test
