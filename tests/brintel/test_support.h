// Shared helpers of the system-utilities tests: loading desktops, capturing standard
// output, serving the main run loop.
#pragma once

#include <platform/dispatch.h>
#include <platform/sim/desktop.h>
#include <platform/sim/faults.h>

#include <gtest/gtest.h>
#include <tree_paths.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace brintel_test {

// Loads a whole desktop; fails the test with the loader's reason when it is refused.
inline void loadDesktop(std::string_view scenario) {
  const auto result = platform::sim::loadScenario(scenario);
  ASSERT_TRUE(result) << result.reason;
}

// A shipped scenario from scenarios/.
inline std::string scenarioPath(const std::string& name) { return dn_test::sourcePath("scenarios/" + name); }

inline void loadDesktopFile(const std::string& name) {
  const auto result = platform::sim::loadScenarioFile(scenarioPath(name));
  ASSERT_TRUE(result) << result.reason;
}

// Everything written to standard output while `body` runs, split into lines.
template <typename Body>
std::vector<std::string> stdoutLines(Body&& body) {
  testing::internal::CaptureStdout();
  body();
  const std::string text = testing::internal::GetCapturedStdout();
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Serves the main run loop until `done` holds (real-time bound for a hung test).
template <typename Predicate>
bool serveMainUntil(Predicate&& done, double seconds = 10.0) {
  return platform::runMainUntil([&] { return done(); }, seconds);
}

// Every test starts from the default desktop with no armed faults.
class DesktopTest : public testing::Test {
 protected:
  void SetUp() override { platform::sim::resetDesktop(); }
  void TearDown() override { platform::sim::faults::clear(); }
};

}  // namespace brintel_test
