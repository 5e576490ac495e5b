// Backend-neutral contract suites: one table of cases per service, run against whichever
// backend the process chose. CMake registers the contract binary once per backend
// (tests/contract/CMakeLists.txt): DN_PLATFORM=simulated everywhere, DN_PLATFORM=linux
// (label "desktop") for real only inside the private test desktop of scripts/with-desktop;
// outside it the linux run skips every case with the reason.
//
//   const std::vector<dn::contract::Case> kKeychainCases = {
//       {"AddedItemIsFound", [] { ... gtest assertions ... }},
//       {"LockedKeyringIsUnreadable", [] {
//          DN_BACKEND_DIFFERS("simulated", "the simulated keychain has no lock");
//          ...
//        }},
//   };
//   DN_CONTRACT_TABLE(Keychain, kKeychainCases);
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace dn::contract {

// One case: a name (letters, digits, underscores) and the checks, with gtest assertions.
struct Case {
  std::string name;
  std::function<void()> run;
};

// A failing row is named by its name, not by its bytes.
inline void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

// The backend this process runs on: "simulated" or "linux".
std::string backend();

// The mechanism of `service` in the process's capability report (dnplatform_capabilities:
// "org.gnome.Mutter.RemoteDesktop clipboard (D-Bus)", say); empty where it names none.
std::string mechanismOf(const std::string& service);

// Runs `end` once the running table's suite has ended (after its last row): for what the
// rows of one table share, a real application say, whose start costs more than their reads.
void atSuiteEnd(std::function<void()> end);

class Contract : public testing::TestWithParam<Case> {
 public:
  static void TearDownTestSuite();

 protected:
  void SetUp() override;
};

}  // namespace dn::contract

// Inside a case: this row does not hold on `backendName`, for `reason`; the case is
// skipped there with the reason, and runs on every other backend.
#define DN_BACKEND_DIFFERS(backendName, reason)                                                   \
  do {                                                                                            \
    if (::dn::contract::backend() == (backendName))                                               \
      GTEST_SKIP() << "differs on " << (backendName) << ": " << (reason);                         \
  } while (false)

// Runs every case of `table` as Service/Contract.Holds/<case name>.
#define DN_CONTRACT_TABLE(Service, table)                                                         \
  INSTANTIATE_TEST_SUITE_P(Service, Contract, testing::ValuesIn(table),                           \
                           [](const testing::TestParamInfo<::dn::contract::Case>& info) {         \
                             return info.param.name;                                              \
                           })
