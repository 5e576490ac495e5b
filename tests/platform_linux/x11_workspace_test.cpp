// The frontmost application and the on-screen window list from the window manager's EWMH
// properties, with a real zenity window on the private desktop's X server.
#include "x11_app.h"

#include <x11/workspace.h>

namespace {

namespace ws = platform::linuxdesk::workspace;
using dn_test::X11App;

const char* const kEntryId = "org.example.ZenityDialogs";
// The WM_CLASS class of this test's zenity windows (GTK's --class), and the entry's
// StartupWMClass: the entry stays in the run's applications for the processes that start
// after this one, and must not rename every other suite's zenity.
const char* const kWmClass = "ZenityDialogs";

// GIO reads the desktop entries once per process: the entry naming the windows' WM_CLASS is
// in place before any test looks one up.
class ZenityEntry : public ::testing::Environment {
 public:
  void SetUp() override {
    if (dn_test::env("DN_TEST_DESKTOP") != "1") return;
    std::ofstream(dn_test::env("DN_TEST_APPLICATIONS") + "/" + kEntryId + ".desktop")
        << "[Desktop Entry]\nType=Application\nName=Zenity Dialogs\nExec=/usr/bin/zenity\nStartupWMClass=" << kWmClass
        << "\n";
  }
};
const auto* const registered = ::testing::AddGlobalTestEnvironment(new ZenityEntry);

class X11Workspace : public ::testing::Test {
 protected:
  void SetUp() override { DN_REQUIRE_PRIVATE_DESKTOP(); }
};

TEST_F(X11Workspace, FrontmostApplicationAndWindowListFollowTheFocusedWindow) {
  X11App back({"zenity", std::string("--class=") + kWmClass, "--entry", "--title", "back window"});
  ASSERT_TRUE(back.waitFocused());
  X11App front({"zenity", std::string("--class=") + kWmClass, "--entry", "--title", "front window"});
  ASSERT_TRUE(front.waitFocused());

  const auto app = ws::frontmostApplication();
  ASSERT_TRUE(app);
  EXPECT_EQ(app->processIdentifier, front.pid());
  EXPECT_EQ(app->bundleIdentifier, kEntryId);
  EXPECT_EQ(app->localizedName, "Zenity Dialogs");
  EXPECT_EQ(app->executablePath, "/usr/bin/zenity");
  EXPECT_TRUE(app->isActive);

  const auto running = ws::runningApplications();
  for (pid_t pid : {back.pid(), front.pid()}) {
    EXPECT_EQ(std::count_if(running.begin(), running.end(),
                            [&](const auto& a) { return a.processIdentifier == pid; }),
              1)
        << pid;
  }

  const auto windows = ws::copyOnScreenWindowInfo();
  ASSERT_TRUE(windows);
  ASSERT_GE(windows->size(), 2u);
  const auto& first = (*windows)[0];
  EXPECT_EQ(first.ownerPID, front.pid());
  EXPECT_EQ(std::to_string(first.windowNumber), front.window());
  EXPECT_EQ(first.name, "front window");
  EXPECT_EQ(first.ownerName, "Zenity Dialogs");
  EXPECT_GT(first.width, 0);
  EXPECT_GT(first.height, 0);
  // Root coordinates: what xwininfo reports for the same window.
  const std::string info = dn_test::capture("xwininfo -id " + front.window());
  EXPECT_NE(info.find("Absolute upper-left X:  " + std::to_string(static_cast<int>(first.x)) + "\n"), std::string::npos)
      << info;
  EXPECT_NE(info.find("Absolute upper-left Y:  " + std::to_string(static_cast<int>(first.y)) + "\n"), std::string::npos)
      << info;
  EXPECT_NE(info.find("Width: " + std::to_string(static_cast<int>(first.width)) + "\n"), std::string::npos) << info;
  const auto behind = std::find_if(windows->begin() + 1, windows->end(),
                                   [&](const auto& w) { return w.ownerPID == back.pid(); });
  EXPECT_NE(behind, windows->end());
}

TEST_F(X11Workspace, WithoutAnXServerNothingIsSeen) {
  // A fresh process (re-executed, not forked): the shared connection, once open, stays.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  ASSERT_EXIT(
      {
        ::unsetenv("DISPLAY");
        const bool none = !ws::frontmostApplication() && ws::runningApplications().empty() &&
                          !ws::copyOnScreenWindowInfo() && ws::currentProcessIdentifier() == ::getpid();
        std::exit(none ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
