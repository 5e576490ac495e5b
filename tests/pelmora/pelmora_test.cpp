// The probe as a host runs it: a fresh process whose simulated desktop comes from the
// scenario file named in its environment, answering on standard output only.
#include <gtest/gtest.h>
#include <tree_paths.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

// status holds the raw value from waitpid, not the exit code, so it has to be read through
// WIFEXITED and WEXITSTATUS.
struct ProbeRun {
  std::string out, err;
  int status = -1;
};

std::string readAll(int fd) {
  std::string text;
  char buf[256];
  ssize_t n;
  while ((n = read(fd, buf, sizeof buf)) > 0) text.append(buf, static_cast<size_t>(n));
  return text;
}

ProbeRun runProbe(const std::string& scenarioJson, const std::vector<std::string>& args = {}) {
  // The process id in the name keeps test processes that run side by side out of each other's
  // scenario.
  auto dir = std::filesystem::temp_directory_path() / ("pelmora-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  auto scenario = dir / "scenario.json";
  // The temporary stream closes at the end of this statement, so the file is complete before the
  // child starts.
  std::ofstream(scenario) << scenarioJson;

  const std::string probe = dn_test::besideExecutable(PELMORA_PATH);
  int out[2], err[2];
  EXPECT_EQ(pipe(out), 0);
  EXPECT_EQ(pipe(err), 0);
  pid_t pid = fork();
  if (pid == 0) {
    dup2(out[1], 1);
    dup2(err[1], 2);
    close(out[0]), close(err[0]);
    setenv("SIMDESK_SCENARIO", scenario.c_str(), 1);
    std::vector<char*> argv{const_cast<char*>(probe.c_str())};
    for (auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(probe.c_str(), argv.data());
    // Reached only if execv fails. _exit leaves without flushing stdio buffers copied from the
    // parent or running its exit handlers.
    _exit(127);
  }
  // The parent must give up its write ends, or readAll would wait for an end of file that never
  // comes.
  close(out[1]), close(err[1]);
  ProbeRun run;
  run.out = readAll(out[0]);
  run.err = readAll(err[0]);
  close(out[0]), close(err[0]);
  waitpid(pid, &run.status, 0);
  // The directory goes after the child has been waited for, because the child takes its scenario
  // from there.
  std::filesystem::remove_all(dir);
  return run;
}

struct Case {
  const char* name;
  const char* scenario;
  std::vector<std::string> args;
  const char* expected;
};

class PelmoraAnswers : public ::testing::TestWithParam<Case> {};

TEST_P(PelmoraAnswers, PrintsOneWordAndExitsZero) {
  const Case& c = GetParam();
  ProbeRun run = runProbe(c.scenario, c.args);
  EXPECT_EQ(run.out, c.expected);
  EXPECT_EQ(run.err, "");
  ASSERT_TRUE(WIFEXITED(run.status));
  EXPECT_EQ(WEXITSTATUS(run.status), 0);
}

// The last case asks for "true" on the command line while the scenario says false, so the answer
// shows which of the two counts.
INSTANTIATE_TEST_SUITE_P(
    Probe, PelmoraAnswers,
    ::testing::Values(Case{"trusted", R"({"trusted": true})", {}, "true\n"},
                      Case{"untrusted", R"({"trusted": false})", {}, "false\n"},
                      Case{"argumentsIgnored", R"({"trusted": false})", {"--trusted", "true", "-v"}, "false\n"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
