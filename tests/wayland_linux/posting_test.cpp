// Posting keys on sway through the process's virtual keyboard into a real GTK entry
// (zenity with GDK_BACKEND=wayland): typed keys with their flags, in the seat's own
// layout and with its remapped modifiers.
#include "wayland_desktop.h"

#include <gtest/gtest.h>

#include "wayland/keyboard/seat_keymap.h"
#include "wayland/virtualkeyboard/events.h"
#include "x11/events.h"

namespace {

namespace wev = platform::linuxdesk::wayland::events;
namespace wl = platform::linuxdesk::wayland;
using namespace platform::events;

constexpr uint16_t kMacA = 0, kMacH = 4, kMacI = 34, kMacY = 16, kMacX = 7, kMacReturn = 36;

void press(uint16_t key, uint64_t flags = 0) {
  for (bool down : {true, false}) {
    auto event = platform::linuxdesk::events::createKeyboardEvent(nullptr, key, down);
    ASSERT_TRUE(event);
    event->flags = flags;
    wev::post(kHIDEventTap, event.get());
  }
}

class WaylandPosting : public ::testing::Test {
 protected:
  void SetUp() override {
    DN_REQUIRE_SEAT_KEYBOARD();
  }
  void TearDown() override {
    if (switched_) EXPECT_TRUE(dn_test::switchSeatKeyboard({}));
  }
  void switchTo(const dn_test::SeatLayout& names) {
    switched_ = true;
    ASSERT_TRUE(dn_test::switchSeatKeyboard(names));
  }
  // What a zenity entry reads once `typing` has posted its keys and Return.
  std::optional<std::string> typedIntoZenity(const std::function<void()>& typing) {
    dn_test::WaylandApp zenity({"zenity", "--entry", "--title=posting", "--text=posting"});
    if (!zenity.waitFocused()) return std::nullopt;
    typing();
    press(kMacReturn);
    auto out = zenity.waitOutput();
    if (out && !out->empty() && out->back() == '\n') out->pop_back();
    return out;
  }
  bool switched_ = false;
};

TEST_F(WaylandPosting, ThereIsAnEventSource) { EXPECT_TRUE(wev::createEventSource(0)); }

TEST_F(WaylandPosting, KeysWithTheirFlagsReachAZenityEntry) {
  const auto typed = typedIntoZenity([] {
    press(kMacH);
    press(kMacI, kFlagMaskShift);
    press(kMacA);
  });
  ASSERT_TRUE(typed);
  EXPECT_EQ(*typed, "hIa");
}

// Control+A selects all (the entry's own shortcut), so the text typed after it replaces it.
// With ctrl:swapcaps Control is the Caps Lock key: a fixed Control_L key code would lock
// capitals instead.
TEST_F(WaylandPosting, ModifiersAreTheSeatKeymapsKeys) {
  for (const char* options : {"", "ctrl:swapcaps"}) {
    SCOPED_TRACE(options);
    switchTo({"us", "", options});
    const xkb_keycode_t control = *options ? 58 + 8 : 29 + 8;  // Caps Lock, else Control_L
    ASSERT_TRUE(dn_test::waitFor(
        [&] {
          auto keymap = wl::currentSeatKeymap();
          auto key = keymap ? wl::modifierKey(*keymap, wl::Modifier::Control) : std::nullopt;
          return key && key->key == control;
        },
        std::chrono::seconds(5)));
    const auto typed = typedIntoZenity([] {
      press(kMacH);
      press(kMacI);
      press(kMacA, kFlagMaskControl);
      press(kMacX);
    });
    ASSERT_TRUE(typed);
    EXPECT_EQ(*typed, "x");
  }
}

// Keys are positions of the seat's layout: under de the Y key types z.
TEST_F(WaylandPosting, KeysTypeInTheSeatsLayout) {
  switchTo({"de", "", ""});
  const auto typed = typedIntoZenity([] { press(kMacY); });
  ASSERT_TRUE(typed);
  EXPECT_EQ(*typed, "z");
}

}  // namespace
