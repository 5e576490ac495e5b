// Faults on the Wayland road, with the real compositor and real clients stopped, killed or
// missing, through the platform library as a host loads it: posting into a stopped sway is
// bounded and its keys arrive in order once it runs again (no key left held: zenity gets
// exactly the key, no repeats); sway killed in the middle of a dictation hangs nothing, and
// once it is back posting works again with no modifier left over; WAYLAND_DISPLAY naming
// nothing gives the "not there" answers at once.
#include "wayland_desktop.h"

#include <gtest/gtest.h>

#include <wendrel.h>

#include <platform/dispatch.h>
#include <platform/events.h>
#include <platform/keyboard_layout.h>
#include <platform/workspace.h>

namespace {

using dn_test::secondsFor;
using dn_test::wlCopy;

[[maybe_unused]] const bool kAskedForLinux = [] {
  ::setenv("DN_PLATFORM", "linux", 1);
  return true;
}();

constexpr uint16_t kMacH = 4, kMacO = 31, kMacK = 40, kMacReturn = 36;

void post(uint16_t key, bool down, uint64_t flags = 0) {
  auto event = platform::events::createKeyboardEvent(nullptr, key, down);
  ASSERT_TRUE(event);
  event->flags = flags;
  platform::events::post(platform::events::kHIDEventTap, event.get());
}
void press(uint16_t key, uint64_t flags = 0) {
  post(key, true, flags);
  post(key, false, flags);
}

std::optional<std::string> trimmed(std::optional<std::string> out) {
  if (out && !out->empty() && out->back() == '\n') out->pop_back();
  return out;
}

class WaylandFaults : public ::testing::Test {
 protected:
  void SetUp() override {
    if (dn_test::env("DN_WAYLAND_FAULT_CHILD") == "1") return;
    DN_REQUIRE_SEAT_KEYBOARD();
  }
};

TEST_F(WaylandFaults, PostsIntoAStoppedCompositorAreBoundedAndArriveInOrder) {
  if (dn_test::env("DN_WAYLAND_FAULT_CHILD") == "1") GTEST_SKIP();
  dn_test::WaylandApp zenity({"zenity", "--entry", "--title=faults", "--text=faults"});
  ASSERT_TRUE(zenity.waitFocused());
  press(kMacO);  // the keyboard exists and typed before the compositor stops
  double seconds = 0;
  {
    dn_test::ServicePaused paused("sway");
    seconds = secondsFor([] { press(kMacH, platform::events::kFlagMaskShift); });
  }
  EXPECT_LT(seconds, 3.0);  // two posts, 1 s each at most
  press(kMacReturn);
  // Exactly the keys: the release came after the press (a key left held would repeat), and
  // Shift ended with its key-down.
  EXPECT_EQ(trimmed(zenity.waitOutput()), "oH");
}

TEST_F(WaylandFaults, ACompositorKilledMidDictationHangsNothingAndPostingComesBack) {
  if (dn_test::env("DN_WAYLAND_FAULT_CHILD") == "1") GTEST_SKIP();
  wlCopy("the user's clipboard", "text/plain;charset=utf-8");
  {
    dn_test::WaylandApp zenity({"zenity", "--entry", "--title=killed", "--text=killed"});
    ASSERT_TRUE(zenity.waitFocused());
    post(kMacH, true, platform::events::kFlagMaskShift);  // a key held when the compositor dies
    ASSERT_EQ(insertText("dictated when the compositor died"), 1);
    ASSERT_TRUE(dn_test::ctl("kill", "sway"));
    // The transaction ends (the restore fails: the selection died with the compositor) and
    // every call meanwhile is bounded.
    const double served = secondsFor([] { platform::runMainUntil([] { return false; }, 6.0); });
    EXPECT_LT(served, 8.0);
    const double failed = secondsFor([] { EXPECT_EQ(insertText("no compositor"), 0); });
    EXPECT_LT(failed, 5.0);
    post(kMacH, false);
  }
  ASSERT_TRUE(dn_test::ctl("start", "sway"));
  ASSERT_TRUE(dn_test::touchSeatKeyboard());
  dn_test::WaylandApp zenity({"zenity", "--entry", "--title=back", "--text=back"});
  ASSERT_TRUE(zenity.waitFocused());
  // A new keyboard on the new compositor: typed keys arrive, none with a modifier left over.
  ASSERT_TRUE(platform::events::createEventSource(platform::events::kEventSourceStateCombinedSessionState));
  press(kMacO);
  press(kMacK);
  press(kMacReturn);
  EXPECT_EQ(trimmed(zenity.waitOutput()), "ok");
}

// The child half of the next test: a process whose WAYLAND_DISPLAY names nothing.
TEST_F(WaylandFaults, NoCompositorChild) {
  if (dn_test::env("DN_WAYLAND_FAULT_CHILD") != "1") GTEST_SKIP() << "run by NothingAtWaylandDisplay";
  const double seconds = secondsFor([] {
    EXPECT_EQ(platform::events::createEventSource(platform::events::kEventSourceStateCombinedSessionState), nullptr);
    press(kMacH);
    EXPECT_EQ(platform::layout::copyCurrentKeyboardInputSource(), nullptr);
    EXPECT_EQ(platform::workspace::frontmostApplication(), std::nullopt);
    EXPECT_EQ(platform::workspace::copyOnScreenWindowInfo(), std::nullopt);
    EXPECT_EQ(insertText("nowhere"), 0);
  });
  EXPECT_LT(seconds, 2.0);
}

TEST_F(WaylandFaults, NothingAtWaylandDisplayGivesTheNotThereAnswersAtOnce) {
  if (dn_test::env("DN_WAYLAND_FAULT_CHILD") == "1") GTEST_SKIP();
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  const int status = dn_test::shell("DN_WAYLAND_FAULT_CHILD=1 WAYLAND_DISPLAY=/nonexistent/wayland-0 '" + self +
                                    "' --gtest_filter=WaylandFaults.NoCompositorChild >/dev/null 2>&1");
  EXPECT_EQ(status, 0);
}

}  // namespace
