// The frontmost application and the window list on KWin, through plasma window
// management, with real zenity windows (GDK_BACKEND=wayland) on the run's KWin.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "wayland/common/workspace.h"
#include "wayland/plasmawindows/windows.h"
#include "wayland_desktop.h"

namespace {

namespace wl = platform::linuxdesk::wayland;
using dn_test::WaylandApp;

std::string describe(const wl::Toplevels& windows) {
  if (!windows) return "(no list)";
  std::string out;
  for (const auto& t : *windows)
    out += "[" + std::to_string(t.id) + " '" + t.appId + "' '" + t.title + "' pid " + std::to_string(t.pid) +
           (t.activated ? " active" : "") + (t.minimized ? " minimized" : "") + "] ";
  return out;
}

// The toplevel of process `pid` once KWin lists it (and, with `active`,
// activates it).
std::optional<wl::Toplevel> waitForWindow(pid_t pid, bool active) {
  std::optional<wl::Toplevel> found;
  dn_test::waitFor(
      [&] {
        const auto windows = wl::plasmawindows::toplevels();
        if (!windows) return false;
        for (const auto& t : *windows)
          if (t.pid == pid && (!active || t.activated)) found = t;
        return found.has_value();
      },
      std::chrono::seconds(10));
  return found;
}

// GTK 3 gives its windows the program's name as app id ("zenity"); the entry
// that names it by StartupWMClass is in place before any lookup (GIO reads the
// entries once per process).
const char* const kEntryId = "org.example.KWinDialogs";
class ZenityEntry : public ::testing::Environment {
 public:
  void SetUp() override {
    if (dn_test::env("DN_TEST_DESKTOP") != "1" || dn_test::env("XDG_CURRENT_DESKTOP") != "KDE") return;
    std::ofstream(dn_test::env("DN_TEST_APPLICATIONS") + "/" + kEntryId + ".desktop")
        << "[Desktop Entry]\nType=Application\nName=KWin "
           "Dialogs\nExec=/usr/bin/zenity\nStartupWMClass=zenity\n";
  }
};
const auto* const registered = ::testing::AddGlobalTestEnvironment(new ZenityEntry);

class KWinWorkspace : public ::testing::Test {
 protected:
  void SetUp() override { DN_REQUIRE_KWIN_DESKTOP(); }
};

TEST_F(KWinWorkspace, FrontmostApplicationAndWindowListFollowTheActiveWindow) {
  WaylandApp back({"zenity", "--entry", "--title", "back window"});
  ASSERT_TRUE(waitForWindow(back.pid(), true)) << describe(wl::plasmawindows::toplevels());
  WaylandApp front({"zenity", "--entry", "--title", "front window"});
  const auto window = waitForWindow(front.pid(), true);
  ASSERT_TRUE(window) << describe(wl::plasmawindows::toplevels());
  EXPECT_EQ(window->appId, "zenity");
  EXPECT_EQ(window->title, "front window");
  EXPECT_TRUE(window->hasGeometry);

  const auto app = wl::workspace::frontmostApplication();
  ASSERT_TRUE(app) << describe(wl::plasmawindows::toplevels());
  EXPECT_EQ(app->processIdentifier, front.pid());
  EXPECT_EQ(app->bundleIdentifier, kEntryId);
  EXPECT_EQ(app->localizedName, "KWin Dialogs");
  EXPECT_EQ(app->executablePath, "/usr/bin/zenity");
  EXPECT_TRUE(app->isActive);

  const auto running = wl::workspace::runningApplications();
  for (pid_t pid : {back.pid(), front.pid()})
    EXPECT_EQ(std::count_if(running.begin(), running.end(), [&](const auto& a) { return a.processIdentifier == pid; }),
              1)
        << pid;
  const auto other =
      std::find_if(running.begin(), running.end(), [&](const auto& a) { return a.processIdentifier == back.pid(); });
  ASSERT_NE(other, running.end());
  EXPECT_FALSE(other->isActive);

  const auto windows = wl::workspace::copyOnScreenWindowInfo();
  ASSERT_TRUE(windows);
  ASSERT_GE(windows->size(), 2u);
  const auto& first = (*windows)[0];
  EXPECT_EQ(first.ownerPID, front.pid());
  EXPECT_EQ(first.windowNumber, window->id);
  EXPECT_EQ(first.name, "front window");
  EXPECT_GT(first.width, 0);
  EXPECT_GT(first.height, 0);
  const auto behind =
      std::find_if(windows->begin() + 1, windows->end(), [&](const auto& w) { return w.ownerPID == back.pid(); });
  ASSERT_NE(behind, windows->end());
  EXPECT_EQ(behind->name, "back window");
  EXPECT_EQ(behind->ownerName, "KWin Dialogs");
}

// A KWin that hangs (stopped): the reads give the "none" answers within their
// bound, and the list is back once it runs again.
TEST_F(KWinWorkspace, AHungCompositorGivesNoneWithinTheBound) {
  WaylandApp window({"zenity", "--entry", "--title", "listed"});
  ASSERT_TRUE(waitForWindow(window.pid(), false));
  {
    dn_test::ServicePaused paused("kwin");
    std::optional<platform::workspace::RunningApplication> app{platform::workspace::RunningApplication{}};
    std::optional<std::vector<platform::workspace::WindowInfo>> windows{std::vector<platform::workspace::WindowInfo>{}};
    const double seconds = dn_test::secondsFor([&] {
      app = wl::workspace::frontmostApplication();
      windows = wl::workspace::copyOnScreenWindowInfo();
    });
    EXPECT_FALSE(app.has_value());
    EXPECT_FALSE(windows.has_value());
    EXPECT_LT(seconds, 3.0);
  }
  EXPECT_TRUE(waitForWindow(window.pid(), false));
}

}  // namespace
