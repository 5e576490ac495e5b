// The keyboard layout from the X server's live keymap: the input source and the text of
// its keys follow setxkbmap and group changes.
#include "private_desktop.h"

#include <platform/keyboard_layout.h>

#include <X11/XKBlib.h>

namespace {

// Runs during static initialization, so DN_PLATFORM is set before SetUp checks it; the final 1
// replaces an inherited value.
[[maybe_unused]] const bool kAskedForLinux = [] {
  ::setenv("DN_PLATFORM", "linux", 1);
  return true;
}();

using namespace platform::layout;

// The text key `code` types with no modifiers on the current source; "?" when unreadable.
std::string textOf(uint16_t code) {
  auto source = copyCurrentKeyboardInputSource();
  if (!source) return "?";
  auto data = unicodeKeyLayoutData(*source);
  if (!data) return "?";
  uint32_t dead = 0;
  size_t length = 0;
  char16_t units[4] = {};
  // A dead key succeeds with length 0 and yields "", which keeps it distinct from the "?" of a
  // failed lookup.
  if (keyTranslate(*data, code, kKeyActionDown, 0, keyboardType(), 0, &dead, 4, &length, units) != kNoErr) return "?";
  std::string utf8;
  for (size_t i = 0; i < length; ++i) {
    const char16_t u = units[i];
    // Encodes each UTF-16 unit on its own as one, two or three UTF-8 bytes: ß (0xDF) takes the
    // middle branch and becomes C3 9F.
    if (u < 0x80) {
      utf8 += static_cast<char>(u);
    } else if (u < 0x800) {
      utf8 += static_cast<char>(0xC0 | (u >> 6));
      utf8 += static_cast<char>(0x80 | (u & 0x3F));
    } else {
      utf8 += static_cast<char>(0xE0 | (u >> 12));
      utf8 += static_cast<char>(0x80 | ((u >> 6) & 0x3F));
      utf8 += static_cast<char>(0x80 | (u & 0x3F));
    }
  }
  return utf8;
}

std::string currentId() {
  // Fetches the source afresh on each call, so polling can notice a change; without a source the
  // empty result matches no expected id.
  auto source = copyCurrentKeyboardInputSource();
  return source ? source->id() : "";
}

class X11Layout : public ::testing::Test {
 protected:
  void SetUp() override {
    DN_REQUIRE_PRIVATE_DESKTOP();
    if (dn_test::env("DN_PLATFORM") != "linux") GTEST_SKIP() << "runs with DN_PLATFORM=linux";
  }
  // The keymap belongs to the whole X server, so it is put back for later tests, even after a
  // failed assertion.
  void TearDown() override { dn_test::shell("setxkbmap -layout us"); }
};

TEST_F(X11Layout, KeyTextsFollowTheServersKeymap) {
  struct Row {
    const char* setxkbmap;
    const char* id;
    std::vector<std::pair<uint16_t, std::string>> keys;
  };
  const Row rows[] = {
      {"-layout us", "xkb:us", {{12, "q"}, {6, "z"}, {9, "v"}, {36, "\r"}}},
      {"-layout de", "xkb:de", {{6, "y"}, {16, "z"}, {27, "ß"}, {33, "ü"}, {24, ""}}},  // 24 is dead
      {"-layout us -variant dvorak", "xkb:us(dvorak)", {{12, "'"}, {9, "k"}}},
      {"-layout ru", "xkb:ru", {{9, "м"}, {0, "ф"}}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.setxkbmap);
    ASSERT_EQ(dn_test::shell(std::string("setxkbmap ") + row.setxkbmap), 0);
    // The new keymap may reach this process after setxkbmap exits; reading keys before the id
    // matches could test the previous layout.
    ASSERT_TRUE(dn_test::waitFor([&] { return currentId() == row.id; }, std::chrono::seconds(5))) << currentId();
    for (const auto& [code, text] : row.keys) EXPECT_EQ(textOf(code), text) << "key " << code;
  }
}

TEST_F(X11Layout, AGroupSwitchChangesTheSource) {
  ASSERT_EQ(dn_test::shell("setxkbmap -layout us,de"), 0);
  Display* display = XOpenDisplay(nullptr);
  ASSERT_TRUE(display);
  // Key 6 tells the groups apart, and ending on group 0 leaves the first layout locked.
  for (const auto& [group, id, z] : {std::tuple{1u, "xkb:de", "y"}, std::tuple{0u, "xkb:us", "z"}}) {
    SCOPED_TRACE(id);
    XkbLockGroup(display, XkbUseCoreKbd, group);
    // XkbLockGroup only queues its request; without this round trip it could sit in the client's
    // buffer while the wait below runs out.
    XSync(display, False);
    ASSERT_TRUE(dn_test::waitFor([&] { return currentId() == id; }, std::chrono::seconds(5))) << currentId();
    EXPECT_EQ(textOf(6), z);
  }
  XCloseDisplay(display);
}

}  // namespace
