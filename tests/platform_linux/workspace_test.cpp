// Application lookup and launch through GIO desktop entries in the run's XDG data
// directory, and the host's own desktop-file id.
#include "private_desktop.h"

#include <gio/workspace.h>
#include <x11/terminal_entry.h>

#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

namespace {

namespace ws = platform::linuxdesk::workspace;
using dn_test::env;

std::string applications() { return env("DN_TEST_APPLICATIONS"); }
// `id` comes without the ".desktop" suffix, which is added here.
std::string entryPath(const std::string& id) { return applications() + "/" + id + ".desktop"; }
// One path for every process of the run: a child rewrites the entries too (the tests that
// launch never run side by side: they share the private desktop's lock).
std::string markerPath() { return env("DN_DESKTOP_DIR") + "/launched-marker"; }

// Writes one desktop entry atomically (test processes may run side by side).
void writeEntry(const std::string& id, const std::string& body) {
  const std::string path = entryPath(id);
  // The temporary file lies in the same directory, so the rename stays within one file system and
  // replaces the entry in one step. The pid keeps parallel processes off each other's file, and
  // the ".tmp" ending keeps a half-written file from counting as a desktop entry.
  const std::string temporary = path + "." + std::to_string(::getpid()) + ".tmp";
  {
    // The inner block closes the stream, so the whole body is written out before the rename
    // publishes it.
    std::ofstream out(temporary, std::ios::binary);
    out << "[Desktop Entry]\nType=Application\n" << body;
  }
  ASSERT_EQ(std::rename(temporary.c_str(), path.c_str()), 0);
}

class GioApplications : public ::testing::Test {
 protected:
  // GIO reads the entries once per process and then watches them through the main loop,
  // which these tests do not run: every entry is in place before the first lookup.
  static void SetUpTestSuite() {
    if (env("DN_TEST_DESKTOP") != "1") return;
    writeEntry("com.example.Marker", "Name=Marker Writer\nExec=/bin/touch " + markerPath() + "\n");
    writeEntry("com.example.Both", "Name=Shared Name\nExec=/bin/true\n");
    writeEntry("com.example.Other", "Name=com.example.Both\nExec=/bin/true\n");
    writeEntry("com.example.Hidden", "Name=Hidden App\nExec=/bin/true\nHidden=true\n");
    writeEntry("com.example.NoDisplay", "Name=NoDisplay App\nExec=/bin/true\nNoDisplay=true\n");
    writeEntry("com.example.TryExec", "Name=TryExec App\nExec=/bin/true\nTryExec=/nonexistent/tryexec\n");
    writeEntry("com.example.Missing", "Name=Missing Binary App\nExec=/nonexistent/program\n");
    writeEntry("com.example.BadName", "Name=Bad\xff Name\nExec=/bin/true\n");
    writeEntry("com.example.Term", "Name=Term\nExec=/bin/true\nCategories=System;TerminalEmulator;\n");
    writeEntry("com.example.TermLast", "Name=Term Last\nExec=/bin/true\nCategories=Utility;TerminalEmulator\n");
    writeEntry("com.example.NotTerm", "Name=Not Term\nExec=/bin/true\nCategories=TerminalEmulators;Terminal;\n");
    writeEntry("com.example.HiddenTerm", "Name=Hidden Term\nExec=/bin/true\nHidden=true\nCategories=TerminalEmulator;\n");
  }
  void SetUp() override { DN_REQUIRE_PRIVATE_DESKTOP(); }
};

TEST_F(GioApplications, LookupByIdThenByName) {
  struct Row {
    std::string query;
    // An empty optional means that this lookup must find nothing.
    std::optional<std::string> byId, byName;
  };
  const Row rows[] = {
      {"com.example.Marker", entryPath("com.example.Marker"), std::nullopt},
      {"com.example.Marker.desktop", entryPath("com.example.Marker"), std::nullopt},
      {"Marker Writer", std::nullopt, entryPath("com.example.Marker")},
      // Both lookups resolve; the caller tries the id first.
      {"com.example.Both", entryPath("com.example.Both"), entryPath("com.example.Other")},
      {"marker writer", std::nullopt, std::nullopt},  // names match exactly
      {"com.example.Hidden", std::nullopt, std::nullopt},
      {"Hidden App", std::nullopt, std::nullopt},
      {"com.example.NoDisplay", std::nullopt, std::nullopt},
      {"NoDisplay App", std::nullopt, std::nullopt},
      {"com.example.TryExec", std::nullopt, std::nullopt},
      {"TryExec App", std::nullopt, std::nullopt},
      {"com.example.BadName", std::nullopt, std::nullopt},
      {"Bad\xff Name", std::nullopt, std::nullopt},
      {"\xc3\x28", std::nullopt, std::nullopt},
      {"", std::nullopt, std::nullopt},
      {"../applications/com.example.Marker", std::nullopt, std::nullopt},
      {"org.nowhere.Absent", std::nullopt, std::nullopt},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.query);
    // Each query goes through both lookups, so a row also pins down the one that must not match:
    // "Marker Writer" is found by name and must stay unknown as an id.
    EXPECT_EQ(ws::urlForApplicationWithBundleIdentifier(row.query), row.byId);
    EXPECT_EQ(ws::fullPathForApplication(row.query), row.byName);
  }
}

TEST_F(GioApplications, LaunchStartsTheEntrysProgram) {
  ::unlink(markerPath().c_str());
  const auto path = ws::urlForApplicationWithBundleIdentifier("com.example.Marker");
  ASSERT_TRUE(path);
  const auto result = ws::launchApplicationAtPath(*path);
  ASSERT_TRUE(result.application) << (result.error ? result.error->description : "");
  EXPECT_GT(result.application->processIdentifier, 0);
  EXPECT_EQ(result.application->bundleIdentifier, "com.example.Marker");
  EXPECT_EQ(result.application->localizedName, "Marker Writer");
  EXPECT_EQ(result.application->bundlePath, *path);
  EXPECT_TRUE(dn_test::waitFor([] { struct stat s {}; return ::stat(markerPath().c_str(), &s) == 0; },
                               std::chrono::seconds(5)));
  ::unlink(markerPath().c_str());
}

// Runs in a child process of LaunchWorksWithoutASessionBus, which chooses its bus address
// (GIO keeps one session-bus connection per process).
TEST_F(GioApplications, ChildLaunchesWithoutSessionBus) {
  // In an ordinary run of the whole suite this test skips itself; the parent test sets the
  // variable on the child's command line.
  if (env("DN_TEST_NO_BUS_CHILD") != "1") GTEST_SKIP() << "runs as a child of LaunchWorksWithoutASessionBus";
  ::unlink(markerPath().c_str());
  const auto path = ws::urlForApplicationWithBundleIdentifier("com.example.Marker");
  ASSERT_TRUE(path);
  // The launch must succeed and also return within three seconds, so an unreachable bus may not
  // hold it up.
  EXPECT_LT(dn_test::secondsFor([&] { EXPECT_TRUE(ws::launchApplicationAtPath(*path).application); }), 3.0);
  EXPECT_TRUE(dn_test::waitFor([] { struct stat s {}; return ::stat(markerPath().c_str(), &s) == 0; },
                               std::chrono::seconds(5)));
  ::unlink(markerPath().c_str());
}

TEST_F(GioApplications, LaunchWorksWithoutASessionBus) {
  // The pid is spelled out because /proc/self would name the readlink process instead of this test
  // program.
  const std::string self = dn_test::capture("readlink /proc/" + std::to_string(::getpid()) + "/exe");
  // Assignments in front of the command change the environment of the child alone. The path is cut
  // at the newline that readlink prints, and the filter limits the child to one test, so it does
  // not start this one again.
  const std::string child = "DN_TEST_NO_BUS_CHILD=1 DBUS_SESSION_BUS_ADDRESS='" + dn_test::deadBusAddress() + "' '" +
                            self.substr(0, self.find('\n')) +
                            "' --gtest_filter=GioApplications.ChildLaunchesWithoutSessionBus >/dev/null 2>&1";
  // GoogleTest exits with a nonzero status when a test fails. The child's output is discarded, so
  // the status is what carries its result back.
  EXPECT_EQ(dn_test::shell(child), 0);
}

TEST_F(GioApplications, LaunchFailuresDescribeTheError) {
  // Four ways to fail: a program that does not exist, an entry marked hidden, a file that is
  // absent and a path that is not valid UTF-8.
  for (const std::string& path : {entryPath("com.example.Missing"), entryPath("com.example.Hidden"),
                                  applications() + "/absent.desktop", std::string("/tmp/\xff.desktop")}) {
    SCOPED_TRACE(path);
    const auto result = ws::launchApplicationAtPath(path);
    EXPECT_FALSE(result.application);
    ASSERT_TRUE(result.error);
    // Searching backwards from position 0 can only match at the start, so this is a prefix test.
    EXPECT_EQ(result.error->description.rfind("Error Domain=", 0), 0u) << result.error->description;
    EXPECT_NE(result.error->description.find(" Code="), std::string::npos);
    // The path must come back byte for byte, including the one that holds 0xff.
    EXPECT_NE(result.error->description.find("UserInfo={NSFilePath=" + path + "}"), std::string::npos);
  }
}

TEST_F(GioApplications, HostDesktopFileId) {
  const std::string self = std::to_string(::getpid());
  struct Row {
    std::optional<std::string> explicitId, launchedFile, launchedPid;
    std::optional<std::string> expected;
  };
  // An explicit id wins over the launched file. The launched file counts only when the recorded
  // pid is this process, and loses its directory and suffix:
  // "/usr/share/applications/org.other.App.desktop" gives "org.other.App".
  const Row rows[] = {
      {std::nullopt, std::nullopt, std::nullopt, std::nullopt},
      {"com.example.Host", std::nullopt, std::nullopt, "com.example.Host"},
      {"com.example.Host.desktop", std::nullopt, std::nullopt, "com.example.Host"},
      {"com.example.Host", "/usr/share/applications/org.other.App.desktop", self, "com.example.Host"},
      {std::nullopt, "/usr/share/applications/org.other.App.desktop", self, "org.other.App"},
      // Inherited from the process GIO launched, not this one.
      {std::nullopt, "/usr/share/applications/org.other.App.desktop", "1", std::nullopt},
      {std::nullopt, "/usr/share/applications/org.other.App.desktop", std::nullopt, std::nullopt},
      {"", std::nullopt, std::nullopt, std::nullopt},
      {"\xff", std::nullopt, std::nullopt, std::nullopt},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.explicitId.value_or("-") + " " + row.launchedFile.value_or("-") + " " +
                 row.launchedPid.value_or("-"));
    // The three overrides last for one pass of the loop, so no row sees the values of the row
    // before it.
    dn_test::ScopedEnv a("DN_DESKTOP_FILE_ID", row.explicitId);
    dn_test::ScopedEnv b("GIO_LAUNCHED_DESKTOP_FILE", row.launchedFile);
    dn_test::ScopedEnv c("GIO_LAUNCHED_DESKTOP_FILE_PID", row.launchedPid);
    EXPECT_EQ(ws::mainBundleIdentifier(), row.expected);
  }
}

// A terminal by its desktop entry: "TerminalEmulator" among its Categories, the whole word.
TEST_F(GioApplications, TerminalsByTheirCategories) {
  namespace x11 = platform::linuxdesk::x11;
  const std::pair<const char*, bool> rows[] = {
      {"com.example.Term", true},        {"com.example.TermLast", true},  {"com.example.NotTerm", false},
      {"com.example.HiddenTerm", false}, {"com.example.Marker", false},   {"com.example.Absent", false},
      {"", false},                       {"../com.example.Term", false},
  };
  for (const auto& [id, terminal] : rows) EXPECT_EQ(x11::isTerminalEntry(id), terminal) << id;
}

}  // namespace
