// The contract fixture: which backend runs, and the skip outside the private test desktop.
#include "contract.h"

#include "test_environment.h"

#include <dnplatform.h>

namespace dn::contract {

std::string backend() { return dnplatform_backend(); }

void Contract::SetUp() {
  if (!dn::test::refusedPlatform().empty())
    GTEST_SKIP() << "DN_PLATFORM=" << dn::test::refusedPlatform()
                 << " runs only inside the private test desktop (scripts/with-desktop sets DN_TEST_DESKTOP=1)";
}

TEST_P(Contract, Holds) { GetParam().run(); }

}  // namespace dn::contract
