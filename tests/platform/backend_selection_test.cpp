// Which desktop a process gets, and the simulated desktop's controls on the real one.
#include <simdesk.h>

#include "tree_paths.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include <stdlib.h>

namespace {

// Runs a probe (by default the one on the real desktop) with `environment` prefixed
// (through env(1)); its lines as a map, and its standard error in "stderr".
std::map<std::string, std::string> runProbe(const std::string& environment,
                                            const char* probe = DN_REAL_BACKEND_PROBE) {
  const std::string command =
      "env -u DN_PLATFORM -u SIMDESK_SCENARIO " + environment + " '" +
      dn_test::besideExecutable(probe) + "' 2>&1";
  std::map<std::string, std::string> lines;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return lines;
  std::array<char, 1024> buffer{};
  while (std::fgets(buffer.data(), buffer.size(), pipe)) {
    std::string line(buffer.data());
    if (!line.empty() && line.back() == '\n') line.pop_back();
    const auto eq = line.find('=');
    if (line.rfind("dnplatform:", 0) == 0 || line.rfind("simdesk:", 0) == 0) lines["stderr"] += line;
    else if (eq != std::string::npos) lines[line.substr(0, eq)] = line.substr(eq + 1);
  }
  lines["status"] = std::to_string(::pclose(pipe));
  return lines;
}

TEST(BackendSelection, TheRealDesktopUnlessSimulationIsAskedFor) {
  struct Row {
    const char* environment;
    const char* backend;
    bool warns;
  };
  for (const Row& row : {Row{"", "linux", false}, Row{"DN_PLATFORM=", "linux", false},
                         Row{"DN_PLATFORM=linux", "linux", false}, Row{"DN_PLATFORM=simulated", "simulated", false},
                         Row{"DN_PLATFORM=Simulated", "linux", true}, Row{"DN_PLATFORM=x11", "linux", true},
                         // A scenario variable left over in a production host invents nothing.
                         Row{"SIMDESK_SCENARIO=/dev/null", "linux", false}}) {
    SCOPED_TRACE(row.environment);
    auto out = runProbe(row.environment);
    EXPECT_EQ(out["status"], "0");
    EXPECT_EQ(out["backend"], row.backend);
    EXPECT_EQ(out.count("stderr") == 1, row.warns) << out["stderr"];
  }
}

TEST(BackendSelection, ControlsRefuseOnTheRealDesktop) {
  auto out = runProbe("");
  const std::string refused = std::to_string(SIMDESK_ERR_NOT_SIMULATED);
  for (const char* call : {"load", "load_file", "press", "wait_idle", "fail_nth", "cpp_load"}) {
    EXPECT_EQ(out[call], refused) << call;
  }
  EXPECT_NE(out["reason"].find("DN_PLATFORM=simulated"), std::string::npos) << out["reason"];
  EXPECT_EQ(out["void_reason"], "kept");
  EXPECT_EQ(out["snapshot"], "null");
  EXPECT_EQ(out["cpp_press"], "0");
  EXPECT_EQ(out["status"], "0");
}

// A harness whose SIMDESK_SCENARIO does not load must not get the default, trusted
// desktop: it gets an untrusted one, and the reason on standard error.
TEST(BackendSelection, AScenarioThatDoesNotLoadLeavesTheDesktopUntrusted) {
  // A folder of this run's own: another run of the suite (another build's, at the same
  // time) must not share it, or its clean-up removes this run's files mid-check.
  std::string scratch = ::testing::TempDir() + "scenario_env_probe-XXXXXX";
  ASSERT_NE(::mkdtemp(scratch.data()), nullptr);
  const std::string broken = scratch + "/broken.json", fine = scratch + "/fine.json";
  std::ofstream(broken) << "{\"trusted\": true,";
  std::ofstream(fine) << "{\"trusted\": true}";
  struct Row {
    std::string scenario;
    const char* trusted;
    const char* reasonMentions;  // null: nothing on standard error
  };
  for (const Row& row : {Row{"", "true", nullptr}, Row{fine, "true", nullptr},
                         Row{scratch + "/typo.json", "false", "cannot open"},
                         Row{scratch, "false", "directory"}, Row{broken, "false", "not JSON"}}) {
    SCOPED_TRACE(row.scenario);
    auto out = runProbe("DN_PLATFORM=simulated SIMDESK_SCENARIO='" + row.scenario + "'", DN_SCENARIO_ENV_PROBE);
    EXPECT_EQ(out["status"], "0");
    EXPECT_EQ(out["trusted"], row.trusted);
    if (row.reasonMentions == nullptr) {
      EXPECT_EQ(out.count("stderr"), 0u) << out["stderr"];
    } else {
      EXPECT_NE(out["stderr"].find(row.reasonMentions), std::string::npos) << out["stderr"];
      EXPECT_NE(out["stderr"].find("untrusted"), std::string::npos) << out["stderr"];
    }
  }
  std::filesystem::remove_all(scratch);
}

}  // namespace
