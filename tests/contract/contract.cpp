// The contract fixture: which backend runs, the skip outside the private test desktop, and
// what a table's rows share until its suite ends.
#include "contract.h"

#include "test_environment.h"

#include <dnplatform.h>
#include <nlohmann/json.hpp>

namespace dn::contract {

std::string backend() { return dnplatform_backend(); }

std::string mechanismOf(const std::string& service) {
  char* text = dnplatform_capabilities();
  const nlohmann::json report = nlohmann::json::parse(text ? text : "", nullptr, false);
  dnplatform_free_string(text);
  if (!report.is_object() || !report.contains("services") || !report["services"].contains(service)) return {};
  return report["services"][service].value("mechanism", "");
}

namespace {
std::vector<std::function<void()>>& suiteEnds() {
  static std::vector<std::function<void()>> ends;
  return ends;
}
}  // namespace

void atSuiteEnd(std::function<void()> end) { suiteEnds().push_back(std::move(end)); }

void Contract::TearDownTestSuite() {
  auto ends = std::move(suiteEnds());
  suiteEnds().clear();
  for (auto it = ends.rbegin(); it != ends.rend(); ++it) (*it)();
}

void Contract::SetUp() {
  if (!dn::test::refusedPlatform().empty())
    GTEST_SKIP() << "DN_PLATFORM=" << dn::test::refusedPlatform()
                 << " runs only inside the private test desktop (scripts/with-desktop sets DN_TEST_DESKTOP=1)";
}

TEST_P(Contract, Holds) { GetParam().run(); }

}  // namespace dn::contract
