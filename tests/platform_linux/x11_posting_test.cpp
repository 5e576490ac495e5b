// Posting keys through XTest into real applications: typed keys and Command-V into a
// zenity entry (with modifiers the user is holding, on remapped keyboards), and a terminal's
// own paste chord under Latin and non-Latin layouts.
#include "x11_app.h"

#include <x11/events.h>

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XInput.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/XTest.h>

#include <cstring>

namespace {

namespace ev = platform::linuxdesk::events;
using namespace platform::events;
using dn_test::X11App;

constexpr uint16_t kH = 4, kI = 34, kV = 9, kReturn = 36;

void press(uint16_t key, uint64_t flags = 0) {
  for (bool down : {true, false}) {
    auto event = ev::createKeyboardEvent(nullptr, key, down);
    ASSERT_TRUE(event);
    event->flags = flags;
    ev::post(kHIDEventTap, event.get());
  }
}

// Owns the CLIPBOARD with `text` (xclip in the foreground, killed at the end).
class ClipboardOwner {
 public:
  explicit ClipboardOwner(const std::string& text) {
    const std::string path = dn_test::env("DN_DESKTOP_DIR") + "/clip-" + std::to_string(::getpid());
    std::ofstream(path, std::ios::binary) << text;
    owner_ = std::make_unique<X11App>(std::vector<std::string>{"xclip", "-quiet", "-selection", "clipboard", "-i", path});
    owned_ = dn_test::waitFor([&] { return dn_test::capture("xclip -o -selection clipboard 2>/dev/null") == text; },
                              std::chrono::seconds(5));
  }
  bool owned() const { return owned_; }

 private:
  std::unique_ptr<X11App> owner_;
  bool owned_ = false;
};

// Whether an X key (by keysym name) is down on the server.
bool keyDown(const char* keysym) {
  Display* display = XOpenDisplay(nullptr);
  if (!display) return false;
  char keys[32] = {};
  XQueryKeymap(display, keys);
  const KeyCode code = XKeysymToKeycode(display, XStringToKeysym(keysym));
  XCloseDisplay(display);
  return code != 0 && (keys[code / 8] & (1 << (code % 8)));
}

// What the posting left changed on the keyboard: a locked modifier (Caps Lock) or a key
// still down; empty when nothing.
std::string keyboardLeftChanged() {
  Display* display = XOpenDisplay(nullptr);
  if (!display) return "no display";
  std::string changed;
  XkbStateRec state{};
  XkbGetState(display, XkbUseCoreKbd, &state);
  if (state.locked_mods != 0) changed += "locked modifiers " + std::to_string(state.locked_mods) + "; ";
  char keys[32] = {};
  XQueryKeymap(display, keys);
  for (int code = 0; code < 256; ++code)
    if (keys[code / 8] & (1 << (code % 8))) changed += "key " + std::to_string(code) + " down; ";
  XCloseDisplay(display);
  return changed;
}

// The user's own keyboard: a keyboard device attached to the core keyboard other than the
// XTest device the posting uses (Xvfb's own "Xvfb keyboard", driven through XTest's device
// requests), so the server keeps its key state apart from the posting device's, as it does
// for a real keyboard. (The XTest keyboard of a second master device cannot stand in: the
// server refuses to attach an XTest device to another master, BadDevice.)
class UserKeyboard {
 public:
  UserKeyboard() : display_(XOpenDisplay(nullptr)) {
    if (!display_) return;
    int count = 0;
    XIDeviceInfo* info = XIQueryDevice(display_, XIAllDevices, &count);
    for (int i = 0; i < count; ++i) {
      if (info[i].use == XISlaveKeyboard && std::strstr(info[i].name, "XTEST") == nullptr) id_ = info[i].deviceid;
    }
    XIFreeDeviceInfo(info);
    if (id_ >= 0) device_ = XOpenDevice(display_, static_cast<XID>(id_));
  }
  ~UserKeyboard() {
    if (device_) XCloseDevice(display_, device_);
    if (display_) XCloseDisplay(display_);
  }
  explicit operator bool() const { return device_ != nullptr; }
  void key(const char* keysym, bool down) {
    const KeyCode code = XKeysymToKeycode(display_, XStringToKeysym(keysym));
    XTestFakeDeviceKeyEvent(display_, device_, code, down ? True : False, nullptr, 0, 0);
    XSync(display_, False);
  }

 private:
  Display* display_;
  int id_ = -1;
  XDevice* device_ = nullptr;
};

class X11Posting : public ::testing::Test {
 protected:
  void SetUp() override { DN_REQUIRE_PRIVATE_DESKTOP(); }
  void TearDown() override { dn_test::shell("setxkbmap -layout us -option ''"); }
};

TEST_F(X11Posting, KeysAndCommandVReachAZenityEntryWhateverTheUserHolds) {
  ClipboardOwner clipboard("pasted");
  ASSERT_TRUE(clipboard.owned());
  struct Row {
    const char* what;
    const char* held;  // keysym the user holds (xdotool keydown), or null
    bool paste;        // Command-V, else the keys H and I
    const char* expected;
  };
  const Row rows[] = {
      {"typed keys", nullptr, false, "hi"},
      {"typed keys with Shift held", "Shift_L", false, "hi"},
      {"Command-V", nullptr, true, "pasted"},
      {"Command-V with Option held", "Alt_L", true, "pasted"},
      {"Command-V with Shift held", "Shift_L", true, "pasted"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    X11App entry({"zenity", "--entry", "--title", row.what});
    ASSERT_TRUE(entry.waitFocused());
    if (row.held) {
      ASSERT_EQ(dn_test::shell(std::string("xdotool keydown ") + row.held), 0);
    }
    if (row.paste) {
      press(kV, kFlagMaskCommand);
    } else {
      press(kH);
      press(kI);
    }
    if (row.held) {
      EXPECT_TRUE(keyDown(row.held)) << "the user's hold was not restored";
      ASSERT_EQ(dn_test::shell(std::string("xdotool keyup ") + row.held), 0);
    }
    press(kReturn);
    const auto output = entry.waitOutput();
    ASSERT_TRUE(output);
    EXPECT_EQ(X11App::trim(*output), row.expected);
  }
}

// Modifiers the user holds on a keyboard of their own (not the posting's XTest device):
// the paste still carries Command alone, the hold goes on, and once the user lets go no
// key stays down.
TEST_F(X11Posting, CommandVWhileTheUserHoldsModifiersOnTheirOwnKeyboard) {
  ClipboardOwner clipboard("pasted");
  ASSERT_TRUE(clipboard.owned());
  UserKeyboard user;
  ASSERT_TRUE(user) << "no keyboard device of the user's";
  for (const char* held : {"Shift_L", "Control_L", "Alt_L", "Super_L"}) {
    SCOPED_TRACE(held);
    X11App entry({"zenity", "--entry", "--title", held});
    ASSERT_TRUE(entry.waitFocused());
    user.key(held, true);
    press(kV, kFlagMaskCommand);
    EXPECT_TRUE(keyDown(held)) << "the user's hold was not restored";
    user.key(held, false);
    EXPECT_EQ(keyboardLeftChanged(), "");
    press(kReturn);
    const auto output = entry.waitOutput();
    ASSERT_TRUE(output);
    EXPECT_EQ(X11App::trim(*output), "pasted");
  }
}

// Command-V presses the keys that give Control now: a remapped keyboard moves them (with
// ctrl:swapcaps the key at Control's place is Caps Lock: pressing it would type "V" and
// leave Caps Lock on; with ctrl:swap_lalt_lctl it is Alt, a menu accelerator). Each row
// changes the keymap, so each paste follows a change.
TEST_F(X11Posting, CommandVTakesItsModifiersFromTheLiveKeymap) {
  ClipboardOwner clipboard("pasted");
  ASSERT_TRUE(clipboard.owned());
  const char* rows[] = {
      "-layout us -option ctrl:swapcaps",
      "-layout us -option ctrl:swap_lalt_lctl",
      "-layout us -option altwin:swap_lalt_lwin",
      "-layout us -option caps:ctrl_modifier",
      "-layout ru,us",  // two groups, the non-Latin one active
      "-layout us -option ctrl:swap_lalt_lctl -option ctrl:swapcaps",
  };
  for (const char* row : rows) {
    SCOPED_TRACE(row);
    ASSERT_EQ(dn_test::shell(std::string("setxkbmap -option '' ") + row), 0);
    X11App entry({"zenity", "--entry", "--title", row});
    ASSERT_TRUE(entry.waitFocused());
    press(kV, kFlagMaskCommand);
    EXPECT_EQ(keyboardLeftChanged(), "");
    press(kReturn);
    const auto output = entry.waitOutput();
    ASSERT_TRUE(output);
    EXPECT_EQ(X11App::trim(*output), "pasted");
  }
}

// A terminal takes its own paste chord, decided by the key asked for (the V key), not by
// what the live group types with it: under a Cyrillic group that is "м".
TEST_F(X11Posting, CommandVInATerminalUsesItsPasteChordUnderEveryLayout) {
  ClipboardOwner clipboard("from the clipboard");
  ASSERT_TRUE(clipboard.owned());
  const std::string out = dn_test::env("DN_DESKTOP_DIR") + "/terminal-" + std::to_string(::getpid()) + ".out";
  // The paste arrives asynchronously: the program in the terminal reads exactly its length.
  const std::string program = "stty raw -echo; head -c 18 > '" + out + "'";
  struct Row {
    const char* layout;
    std::vector<std::string> terminal;
  };
  // xterm pastes CLIPBOARD on Shift+Insert with selectToClipboard (Control+V would type a
  // literal-next); lxterminal (VTE) on Control+Shift+V.
  const std::vector<std::string> xterm{"xterm", "-xrm", "XTerm*selectToClipboard: true", "-e", "sh", "-c", program};
  const std::vector<std::string> lxterminal{"lxterminal", "--no-remote", "-e", "sh -c \"" + program + "\""};
  const Row rows[] = {
      {"us", xterm}, {"ru,us", xterm}, {"ru", xterm}, {"us", lxterminal}, {"ru,us", lxterminal},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.terminal[0]) + " under " + row.layout);
    ASSERT_EQ(dn_test::shell(std::string("setxkbmap -option '' -layout ") + row.layout), 0);
    std::remove(out.c_str());
    X11App terminal(row.terminal);
    ASSERT_TRUE(terminal.waitFocused());
    press(kV, kFlagMaskCommand);
    ASSERT_TRUE(terminal.waitOutput());
    std::ifstream in(out, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "from the clipboard");
  }
}

TEST_F(X11Posting, WithoutAnXServerNoSourceAndNothingIsPosted) {
  // A fresh process (re-executed, not forked): the shared connection, once open, stays.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (const char* display : {"", ":97"}) {
    SCOPED_TRACE(display);
    ASSERT_EXIT(
        {
          ::setenv("DISPLAY", display, 1);
          auto event = ev::createKeyboardEvent(nullptr, kH, true);
          const bool made = event && event->keyCode == kH && event->synthetic;
          ev::post(kHIDEventTap, event.get());  // must neither crash nor block
          ev::post(kHIDEventTap, nullptr);
          std::exit(made && !ev::createEventSource(kEventSourceStateCombinedSessionState) ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
  }
}

}  // namespace
