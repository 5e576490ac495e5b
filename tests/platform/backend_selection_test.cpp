// Which desktop a process gets, and the simulated desktop's controls on the real one.
#include <simdesk.h>

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <map>
#include <string>

namespace {

// Runs the probe with `environment` prefixed (through env(1)); its lines as a map, and
// its standard error in "stderr".
std::map<std::string, std::string> runProbe(const std::string& environment) {
  const std::string command =
      "env -u DN_PLATFORM -u SIMDESK_SCENARIO " + environment + " '" DN_REAL_BACKEND_PROBE "' 2>&1";
  std::map<std::string, std::string> lines;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return lines;
  std::array<char, 1024> buffer{};
  while (std::fgets(buffer.data(), buffer.size(), pipe)) {
    std::string line(buffer.data());
    if (!line.empty() && line.back() == '\n') line.pop_back();
    const auto eq = line.find('=');
    if (line.rfind("dnplatform:", 0) == 0) lines["stderr"] += line;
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

}  // namespace
