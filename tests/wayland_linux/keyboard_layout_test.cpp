// The keyboard layout on sway: the seat's keymap as wl_keyboard delivers it, following the
// layout the seat's keyboard (the desktop's dn-seat-keyboard, with xkb-data's real layouts
// and options) switches to.
#include "wayland_desktop.h"

#include <gtest/gtest.h>

#include "common/keymap_source.h"
#include "keys/key_tables.h"
#include "wayland/keyboard/keyboard_layout.h"
#include "wayland/keyboard/seat_keymap.h"

namespace {

namespace wl = platform::linuxdesk::wayland;
namespace layout = platform::linuxdesk::wayland::layout;
namespace source = platform::linuxdesk::keymap_source;

constexpr uint16_t kMacQ = 12, kMacY = 16, kMacZ = 6, kMacSemicolon = 41;
constexpr xkb_keycode_t kEvdevToXkb = 8;

std::u16string typed(const platform::layout::KeyLayoutData& data, uint16_t macCode, uint32_t modifiers = 0) {
  char16_t units[8] = {};
  size_t length = 0;
  uint32_t dead = 0;
  const int32_t status = source::keyTranslate(data, macCode, platform::layout::kKeyActionDown, modifiers,
                                              source::keyboardType(), 0, &dead, 8, &length, units);
  return status == platform::layout::kNoErr ? std::u16string(units, length) : u"<error>";
}

class WaylandKeyboardLayout : public ::testing::Test {
 protected:
  void SetUp() override {
    DN_REQUIRE_SEAT_KEYBOARD();
  }
  void TearDown() override {
    if (switched_) {
      EXPECT_TRUE(dn_test::switchSeatKeyboard({}));
      EXPECT_TRUE(sourceBecomes("xkb:us"));
    }
  }
  void switchTo(const dn_test::SeatLayout& names) {
    switched_ = true;
    ASSERT_TRUE(dn_test::switchSeatKeyboard(names));
  }
  // Bounded: the compositor's keymap event reaches our connection shortly after the switch.
  static bool sourceBecomes(const std::string& id) {
    return dn_test::waitFor(
        [&] {
          auto source = layout::copyCurrentKeyboardInputSource();
          return source && source->id() == id;
        },
        std::chrono::seconds(5));
  }

  bool switched_ = false;
};

TEST_F(WaylandKeyboardLayout, TheSeatsUsKeymapIsTheSourceWithItsTexts) {
  auto source = layout::copyCurrentKeyboardInputSource();
  ASSERT_TRUE(source);
  EXPECT_EQ(source->id(), "xkb:us");
  auto data = source::unicodeKeyLayoutData(*source);
  ASSERT_TRUE(data);
  EXPECT_EQ(typed(*data, kMacY), u"y");
  EXPECT_EQ(typed(*data, kMacY, platform::keys::kModShift), u"Y");
  EXPECT_EQ(typed(*data, kMacSemicolon), u";");
  // Asked again with nothing changed: the same source, not a rebuilt one.
  EXPECT_EQ(layout::copyCurrentKeyboardInputSource(), source);
}

// Each layout switch is followed: the id, the texts keys type, and the keys posting looks up.
TEST_F(WaylandKeyboardLayout, FollowsTheLayoutTheSeatSwitchesTo) {
  struct Case {
    dn_test::SeatLayout names;
    std::string id;
    uint16_t macCode;
    std::u16string text;
    xkb_keysym_t sym;
    xkb_keycode_t evdevKeyOfSym;
  };
  const Case cases[] = {
      {{"de", "", ""}, "xkb:de", kMacY, u"z", XKB_KEY_z, 21},                         // QWERTZ: z on the Y key
      {{"de", "nodeadkeys", ""}, "xkb:de(nodeadkeys)", kMacSemicolon, u"ö", XKB_KEY_odiaeresis, 39},
      {{"fr", "", ""}, "xkb:fr", kMacQ, u"a", XKB_KEY_a, 16},                         // AZERTY: a on the Q key
      {{"us", "dvorak", ""}, "xkb:us(dvorak)", kMacZ, u";", XKB_KEY_semicolon, 44},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    switchTo(c.names);
    ASSERT_TRUE(sourceBecomes(c.id));
    auto data = source::unicodeKeyLayoutData(*layout::copyCurrentKeyboardInputSource());
    ASSERT_TRUE(data);
    EXPECT_EQ(typed(*data, c.macCode), c.text);
    auto keymap = wl::currentSeatKeymap();
    ASSERT_TRUE(keymap);
    const auto stroke = wl::keyForKeysym(*keymap, c.sym);
    ASSERT_TRUE(stroke);
    EXPECT_EQ(stroke->key, c.evdevKeyOfSym + kEvdevToXkb);
    EXPECT_EQ(stroke->mods, 0u);
  }
}

// Options move the modifiers: with ctrl:swapcaps Control is the Caps Lock key.
TEST_F(WaylandKeyboardLayout, ModifierKeysFollowTheOptions) {
  auto keymap = wl::currentSeatKeymap();
  ASSERT_TRUE(keymap);
  constexpr xkb_keycode_t kLeftCtrl = 29 + kEvdevToXkb, kCapsLock = 58 + kEvdevToXkb, kLeftShift = 42 + kEvdevToXkb;
  auto control = wl::modifierKey(*keymap, wl::Modifier::Control);
  ASSERT_TRUE(control);
  EXPECT_EQ(control->key, kLeftCtrl);
  EXPECT_EQ(control->mods, wl::modifierMask(*keymap, XKB_MOD_NAME_CTRL));
  EXPECT_NE(control->mods, 0u);
  const auto capital = wl::keyForKeysym(*keymap, XKB_KEY_A);
  ASSERT_TRUE(capital);
  EXPECT_EQ(capital->mods, wl::modifierMask(*keymap, XKB_MOD_NAME_SHIFT));

  switchTo({"us", "", "ctrl:swapcaps"});
  ASSERT_TRUE(dn_test::waitFor(
      [&] {
        auto now = wl::currentSeatKeymap();
        auto key = now ? wl::modifierKey(*now, wl::Modifier::Control) : std::nullopt;
        return key && key->key == kCapsLock;
      },
      std::chrono::seconds(5)));
  keymap = wl::currentSeatKeymap();
  auto shift = wl::modifierKey(*keymap, wl::Modifier::Shift);
  ASSERT_TRUE(shift);
  EXPECT_EQ(shift->key, kLeftShift);
  EXPECT_TRUE(wl::modifierKey(*keymap, wl::Modifier::Alt));
}

}  // namespace
