// The X server killed in the middle of a dictation: the keyboard monitor running with its
// grabs, the dictated text on the clipboard waiting for its read. A host process (a child of
// this test, on an X server of the test's own so the run's desktop stays up) must neither
// crash nor hang: the monitor reports the loss to the host, every export returns within a
// bound with its documented failure, and the process exits normally.
#include "private_desktop.h"

#include <tamsel.h>
#include <wendrel.h>

#include <platform/dispatch.h>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <mutex>

extern char** environ;

namespace {

[[maybe_unused]] const bool kAskedForLinux = [] {
  ::setenv("DN_PLATFORM", "linux", 1);
  return true;
}();

using dn_test::env;
using dn_test::secondsFor;
using dn_test::waitFor;

std::mutex gMutex;
std::vector<int32_t> gCodes;
bool record(int32_t keyCode, const char*, int32_t, int32_t, const char*) {
  std::lock_guard lock(gMutex);
  gCodes.push_back(keyCode);
  return true;
}
bool sawCode(int32_t code) {
  std::lock_guard lock(gMutex);
  return std::find(gCodes.begin(), gCodes.end(), code) != gCodes.end();
}
std::atomic<bool> gCopied{false};
void copied(char* text) {
  std::free(text);
  gCopied = true;
}

bool serverAnswers() {
  Display* display = XOpenDisplay(nullptr);
  if (display) XCloseDisplay(display);
  return display != nullptr;
}

// The host: runs inside the child process that the test below starts.
TEST(X11ServerLossChild, TheHostOutlivesItsXServer) {
  if (env("DN_TEST_CHILD") != "1") GTEST_SKIP() << "runs as a child of the server-loss test";
  const pid_t server = static_cast<pid_t>(std::stol(env("DN_XVFB_PID")));

  updateTargetShortcuts(R"([["LeftCmd","Space"]])");
  ASSERT_TRUE(startMonitor(&record));
  {
    Display* keys = XOpenDisplay(nullptr);
    ASSERT_TRUE(keys);
    XTestFakeKeyEvent(keys, 38, True, 0);  // A
    XTestFakeKeyEvent(keys, 38, False, 0);
    XSync(keys, False);
    XCloseDisplay(keys);
  }
  ASSERT_TRUE(platform::runMainUntil([] { return sawCode(0); }, 10)) << "the monitor saw no key";
  // The dictation: our text on the clipboard, its restore waiting for a read that never comes.
  ASSERT_EQ(insertText("mid-dictation"), 1);
  platform::runMainUntil([] { return false; }, 0.2);

  ASSERT_EQ(::kill(server, SIGKILL), 0);
  ASSERT_TRUE(waitFor([] { return !serverAnswers(); }, std::chrono::seconds(10)));

  // The monitor tells the host its tap is gone (the restart notice; the restart then fails).
  EXPECT_TRUE(platform::runMainUntil([] { return sawCode(TAMSEL_RESTART_NOTICE); }, 10)) << "no notice of the loss";
  // The pending restore reaches its bound on a dead connection without hanging the loop.
  EXPECT_LT(secondsFor([] { platform::runMainUntil([] { return false; }, 6.0); }), 15.0);

  // Every export answers, within a bound, with its failure.
  int32_t inserted = -1;
  EXPECT_LT(secondsFor([&] { inserted = insertText("after the loss"); }), 10.0);
  std::printf("child: insertText after the loss answered %d\n", inserted);
  EXPECT_LT(secondsFor([] { deleteBackward(2); }), 10.0);
  EXPECT_LT(secondsFor([] {
              getSelectedTextBySimulateCopyAsync(&copied);
              EXPECT_TRUE(platform::runMainUntil([] { return gCopied.load(); }, 10));
            }),
            15.0);
  EXPECT_LT(secondsFor([] { EXPECT_FALSE(startMonitor(&record)); }), 5.0);
  EXPECT_LT(secondsFor([] { stopMonitor(); }), 5.0);
  std::printf("child: done\n");
}

class X11ServerLoss : public ::testing::Test {
 protected:
  void SetUp() override {
    DN_REQUIRE_PRIVATE_DESKTOP();
    if (env("DN_PLATFORM") != "linux") GTEST_SKIP() << "runs with DN_PLATFORM=linux";
  }
};

TEST_F(X11ServerLoss, KilledMidDictationTheHostNeitherCrashesNorHangs) {
  const std::string dir = env("DN_DESKTOP_DIR");
  const std::string displayFile = dir + "/loss-display-" + std::to_string(::getpid());
  const std::string log = dir + "/loss-child-" + std::to_string(::getpid()) + ".log";
  // An X server of the test's own (the child kills it).
  pid_t xvfb = -1;
  // A number left from an earlier server (a repeated run) would name a display that is gone.
  std::remove(displayFile.c_str());
  {
    const std::string command = dn_test::ownXServerCommand(dn_test::ownDisplayNumber(), displayFile);
    const char* argv[] = {"bash", "-c", command.c_str(), nullptr};
    ASSERT_EQ(::posix_spawnp(&xvfb, "bash", nullptr, nullptr, const_cast<char**>(argv), environ), 0);
  }
  std::string number;
  // Xvfb writes its number and a newline once it accepts connections.
  ASSERT_TRUE(waitFor(
      [&] {
        std::ifstream in(displayFile);
        return std::getline(in, number) && !number.empty() && !in.eof();
      },
      std::chrono::seconds(20)));

  const std::string self = dn_test::capture("readlink /proc/" + std::to_string(::getpid()) + "/exe");
  const std::string command = "DN_TEST_CHILD=1 DISPLAY=:" + number + " DN_XVFB_PID=" + std::to_string(xvfb) + " '" +
                              self.substr(0, self.find('\n')) +
                              "' --gtest_filter=X11ServerLossChild.* >'" + log + "' 2>&1";
  const char* argv[] = {"bash", "-c", command.c_str(), nullptr};
  pid_t child = -1;
  ASSERT_EQ(::posix_spawnp(&child, "bash", nullptr, nullptr, const_cast<char**>(argv), environ), 0);
  int status = 0;
  const bool ended = waitFor([&] { return ::waitpid(child, &status, WNOHANG) == child; }, std::chrono::seconds(120));
  if (!ended) {
    ::kill(child, SIGKILL);
    ::waitpid(child, &status, 0);
  }
  ::kill(xvfb, SIGKILL);
  ::waitpid(xvfb, nullptr, 0);
  std::ifstream in(log);
  const std::string output((std::istreambuf_iterator<char>(in)), {});
  ASSERT_TRUE(ended) << "the host hung:\n" << output;
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << output;
  EXPECT_NE(output.find("child: done"), std::string::npos) << output;
}

}  // namespace
