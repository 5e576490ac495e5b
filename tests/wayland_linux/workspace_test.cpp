// The frontmost application and the window list on sway through wlr foreign-toplevel,
// against real clients: zenity (GTK 3, GDK_BACKEND=wayland) and foot. The process id
// comes from AT-SPI (the protocol has none); geometry is not exposed.
#include "wayland_desktop.h"

#include <gtest/gtest.h>

#include "wayland/foreigntoplevel/toplevels.h"

namespace {

namespace ft = platform::linuxdesk::wayland::foreigntoplevel;

class WaylandWorkspace : public ::testing::Test {
 protected:
  void SetUp() override { DN_REQUIRE_SEAT_KEYBOARD(); }
};

bool frontmostIs(const std::string& bundle) {
  return dn_test::waitFor(
      [&] {
        auto app = ft::frontmostApplication();
        return app && app->bundleIdentifier == bundle;
      },
      std::chrono::seconds(10));
}

TEST_F(WaylandWorkspace, TheFocusedToplevelIsFrontmostWithItsProcessAndTheListFollows) {
  dn_test::WaylandApp zenity({"zenity", "--entry", "--title=workspace zenity", "--text=workspace"});
  ASSERT_TRUE(zenity.waitFocused());
  ASSERT_TRUE(frontmostIs("zenity"));
  // The pid through AT-SPI's application with a window of that title (GTK joins the bus at
  // its own pace: bounded).
  EXPECT_TRUE(dn_test::waitFor([&] { return ft::frontmostApplication()->processIdentifier == zenity.pid(); },
                               std::chrono::seconds(10)));
  auto app = ft::frontmostApplication();
  ASSERT_TRUE(app);
  EXPECT_TRUE(app->isActive);
  EXPECT_EQ(app->localizedName.value_or(""), "zenity");
  EXPECT_EQ(app->executablePath.value_or(""), "/usr/bin/zenity");
  EXPECT_EQ(ft::focusedAppId(), "zenity");

  dn_test::WaylandApp foot({"foot", "--title=workspace foot", "sh", "-c", "sleep 30"});
  ASSERT_TRUE(foot.waitFocused());
  ASSERT_TRUE(frontmostIs("foot"));
  EXPECT_EQ(ft::focusedAppId(), "foot");
  // Without an installed entry (the run's data directories hold none for it) the app id names it.
  EXPECT_EQ(ft::frontmostApplication()->localizedName.value_or(""), "foot");

  auto windows = ft::copyOnScreenWindowInfo();
  ASSERT_TRUE(windows);
  ASSERT_GE(windows->size(), 2u);
  EXPECT_EQ(windows->front().name.value_or(""), "workspace foot");  // the activated one first
  bool sawZenity = false;
  for (const auto& w : *windows) {
    EXPECT_EQ(w.width, 0);  // not exposed on Wayland
    EXPECT_EQ(w.height, 0);
    EXPECT_NE(w.windowNumber, 0u);
    if (w.name == "workspace zenity") sawZenity = true;
  }
  EXPECT_TRUE(sawZenity);
  auto running = ft::runningApplications();
  auto has = [&](const std::string& bundle) {
    return std::any_of(running.begin(), running.end(),
                       [&](const auto& a) { return a.bundleIdentifier == bundle; });
  };
  EXPECT_TRUE(has("zenity"));
  EXPECT_TRUE(has("foot"));
}

}  // namespace
