// Lid state (sync and async), launching applications, the accessibility permission.
#include <brintel.h>

#include <platform/sim/desktop.h>
#include <platform/sim/power.h>
#include <platform/workspace.h>

#include "test_support.h"

#include <atomic>

// Checks the exports for the lid, application launching and accessibility trust against simulated
// desktops described in JSON. A test loads a scenario, calls the export and compares its result;
// the launch tests also compare captured standard output and look at the list of running
// applications. The fixtures build on DesktopTest, whose SetUp resets the desktop, so a scenario
// has to be loaded after it.
extern "C" int brintel_header_check(void);

namespace {

using brintel_test::DesktopTest;
using brintel_test::loadDesktop;
using brintel_test::stdoutLines;
using Lines = std::vector<std::string>;

class LidState : public DesktopTest {};

// The code is the inverse of the registry flag: clamshellState false gives 1 (open), true gives 0
// (closed). A value that is not a boolean gives -1, and so does a missing root domain, even when
// the state says true.
TEST_F(LidState, RegistryStatesGiveTheirCodes) {
  const std::pair<const char*, int32_t> table[] = {
      {R"({"clamshellState": false})", 1},
      {R"({"clamshellState": true})", 0},
      {R"({"clamshellState": null})", -1},           // a desktop machine: no lid property
      {R"({"clamshellState": 1})", -1},              // not a boolean
      {R"({"clamshellState": "closed"})", -1},
      {R"({"rootDomain": false})", -1},              // no power-management service
      {R"({"rootDomain": false, "clamshellState": true})", -1},
  };
  for (const auto& [power, expected] : table) {
    SCOPED_TRACE(power);
    loadDesktop(R"({"power": )" + std::string(power) + "}");
    EXPECT_EQ(deviceIsLidOpen(), expected);
    EXPECT_EQ(platform::sim::power::outstandingServiceHandles(), 0);  // released on every path
  }
}

TEST_F(LidState, AsyncDeliversTheSameCodeOnceOnTheMainThread) {
  // The callback lambda captures nothing, so its results come back through statics, which also
  // outlive a late call. The three passes share them: calls is reset for each, while onMain stays
  // false once a delivery has come on another thread.
  static std::atomic<int> calls{0};
  static std::atomic<int32_t> code{99};
  static std::atomic<bool> onMain{true};
  for (auto [state, expected] : {std::pair<const char*, int32_t>{"true", 0}, {"false", 1}, {"null", -1}}) {
    SCOPED_TRACE(state);
    loadDesktop(R"({"power": {"clamshellState": )" + std::string(state) + "}}");
    calls = 0;
    deviceIsLidOpenAsync([](int32_t c) {
      onMain = onMain && platform::isMainThread();
      code = c;
      // Counted last, so a waiter that sees calls above 0 also finds this pass's code and not the
      // previous one.
      ++calls;
    });
    ASSERT_TRUE(brintel_test::serveMainUntil([] { return calls.load() > 0; }));
    // The wait above ends at the first delivery. Draining the queues and running the loop a little
    // longer gives a second delivery the chance to arrive and break the count of 1.
    platform::drainGlobalQueues();
    platform::RunLoop::main().runInMode(platform::RunLoopMode::Default, 0.02, false);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(code, expected);
    EXPECT_TRUE(onMain);
  }
  deviceIsLidOpenAsync(nullptr);
}

class Launch : public DesktopTest {
 protected:
  // The base SetUp comes first because its reset would discard the applications loaded here.
  void SetUp() override {
    DesktopTest::SetUp();
    loadDesktop(R"({"installedApplications": [
        {"name": "Notes", "bundleId": "com.apple.Notes", "path": "/System/Applications/Notes.app"},
        {"name": "com.apple.Notes", "bundleId": "com.example.decoy", "path": "/Applications/Decoy.app"},
        {"name": "Safari", "bundleId": "com.apple.Safari", "path": "/Applications/Safari.app"},
        {"name": "Broken", "bundleId": "com.example.broken", "path": "/Applications/Broken.app",
         "launchError": "Error Domain=NSOSStatusErrorDomain Code=-10827 \"kLSNoExecutableErr\""}]})");
  }

  // Matches by identifier, not name, so Notes and the decoy named "com.apple.Notes" stay
  // distinguishable.
  static bool running(const std::string& bundleId) {
    for (const auto& app : platform::workspace::runningApplications())
      if (app.bundleIdentifier == bundleId) return true;
    return false;
  }
};

TEST_F(Launch, BundleIdentifierIsTriedBeforeTheName) {
  bool launched = false;
  // "com.apple.Notes" is Notes' identifier and also the name of another application.
  EXPECT_EQ(stdoutLines([&] { launched = launchApplicationByName("com.apple.Notes"); }),
            Lines{"Found application at: /System/Applications/Notes.app"});
  EXPECT_TRUE(launched);
  EXPECT_TRUE(running("com.apple.Notes"));
  EXPECT_FALSE(running("com.example.decoy"));
}

TEST_F(Launch, NameIsTriedWhenNoIdentifierMatches) {
  bool launched = false;
  EXPECT_EQ(stdoutLines([&] { launched = launchApplicationByName("Safari"); }),
            Lines{"Found application at: /Applications/Safari.app"});
  EXPECT_TRUE(launched);
  EXPECT_TRUE(running("com.apple.Safari"));
}

TEST_F(Launch, FailuresSayWhy) {
  // "Saf\xff" "ari" is two literals because the a would otherwise be read as another hex digit of
  // the escape. The bad byte is printed as EF BF BD, the UTF-8 form of U+FFFD.
  const struct {
    const char* name;
    const char* argument;
    Lines lines;
  } table[] = {
      {"unknown", "Pages", {"Application not found: Pages"}},
      {"launch refused", "com.example.broken",
       {"Found application at: /Applications/Broken.app",
        "Failed to launch application com.example.broken at path /Applications/Broken.app. Error: Error "
        "Domain=NSOSStatusErrorDomain Code=-10827 \"kLSNoExecutableErr\""}},
      {"not UTF-8", "Saf\xff" "ari", {"Application not found: Saf\xEF\xBF\xBD" "ari"}},
      {"empty", "", {}},
  };
  for (const auto& row : table) {
    SCOPED_TRACE(row.name);
    // Starts true so that the false expected below has to come from the call.
    bool launched = true;
    EXPECT_EQ(stdoutLines([&] { launched = launchApplicationByName(row.argument); }), row.lines);
    EXPECT_FALSE(launched);
  }
  bool launched = true;
  EXPECT_EQ(stdoutLines([&] { launched = launchApplicationByName(nullptr); }), Lines{});
  EXPECT_FALSE(launched);
  // The refused launch got as far as finding the application, yet must not leave it listed as
  // running.
  EXPECT_FALSE(running("com.example.broken"));
}

class AccessibilityPermission : public DesktopTest {};

TEST(BrintelHeader, DeclaresEveryExportForC) { EXPECT_EQ(brintel_header_check(), 12); }

TEST_F(AccessibilityPermission, AnswersTrustWithoutPrompting) {
  for (bool trusted : {true, false}) {
    loadDesktop(trusted ? R"({"trusted": true})" : R"({"trusted": false})");
    EXPECT_EQ(checkAccessibilityPermission(), trusted ? 1 : 0);
  }
}

}  // namespace
