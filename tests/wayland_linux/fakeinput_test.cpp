// Keys through KDE's fake input on the run's KWin, into a real zenity entry
// (GDK_BACKEND=wayland): what it prints when Return ends it is what the keys typed. The
// paste chord is looked up in the seat's keymap and pastes our data-control selection,
// whose read is the receipt.
#include <gtest/gtest.h>
#include <linux/input-event-codes.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "wayland/datacontrol/clipboard.h"
#include "wayland/fakeinput/fake_input.h"
#include "wayland/keyboard/seat_keymap.h"
#include "wayland/plasmawindows/windows.h"
#include "wayland_desktop.h"

namespace {

namespace wl = platform::linuxdesk::wayland;
namespace fi = platform::linuxdesk::wayland::fakeinput;
using dn_test::WaylandApp;

bool activeWindowOf(pid_t pid) {
  return dn_test::waitFor(
      [&] {
        const auto windows = wl::plasmawindows::toplevels();
        if (!windows) return false;
        for (const auto& t : *windows)
          if (t.pid == pid && t.activated) return true;
        return false;
      },
      std::chrono::seconds(10));
}

std::string contents(const std::string& path) {
  std::ifstream in(path);
  std::stringstream out;
  out << in.rdbuf();
  return out.str();
}

std::vector<fi::Key> tap(uint32_t code) { return {{code, true}, {code, false}}; }

class KWinFakeInput : public ::testing::Test {
 protected:
  void SetUp() override { DN_REQUIRE_KWIN_DESKTOP(); }
  void TearDown() override { fi::releaseAll(); }
  std::string output = ::testing::TempDir() + "zenity-entry-" + std::to_string(::getpid());
};

TEST_F(KWinFakeInput, KeysAndShiftReachTheFocusedWindow) {
  ASSERT_TRUE(fi::available());
  WaylandApp zenity({"zenity", "--entry", "--title", "typed into"});
  ASSERT_TRUE(activeWindowOf(zenity.pid()));
  // h, Shift+i (held across the key), then Return: zenity prints the entry and exits.
  std::vector<fi::Key> keys = tap(KEY_H);
  keys.push_back({KEY_LEFTSHIFT, true});
  for (const auto& k : tap(KEY_I)) keys.push_back(k);
  keys.push_back({KEY_LEFTSHIFT, false});
  ASSERT_TRUE(fi::send(keys));
  EXPECT_TRUE(fi::held().empty());
  ASSERT_TRUE(fi::send(tap(KEY_ENTER)));
  EXPECT_EQ(zenity.waitOutput(), "hI\n");
}

// The dictation's paste on KWin: our text on the clipboard, Control+V from the keys the
// seat's keymap gives for Control and for "v", and zenity reads the selection (the read
// counted as the receipt) and holds the text.
TEST_F(KWinFakeInput, ThePasteChordFromTheSeatKeymapPastesOurClipboard) {
  namespace pb = platform::pasteboard;
  auto& board = wl::pasteboard::generalPasteboard();
  const std::string text = "d\xc3\xa9j\xc3\xa0 coll\xc3\xa9";
  ASSERT_TRUE(board.setStringForType(text, pb::kTypeString));
  const long reads = board.contentsReadCount().value_or(-1);
  const auto keymap = wl::currentSeatKeymap();
  ASSERT_TRUE(keymap);
  const auto control = wl::modifierKey(*keymap, wl::Modifier::Control);
  const auto v = wl::keyForKeysym(*keymap, XKB_KEY_v);
  ASSERT_TRUE(control && v);
  WaylandApp zenity({"zenity", "--entry", "--title", "pasted into"});
  ASSERT_TRUE(activeWindowOf(zenity.pid()));
  ASSERT_TRUE(fi::send({{control->key - 8, true}, {v->key - 8, true}, {v->key - 8, false}, {control->key - 8, false}}));
  EXPECT_TRUE(
      dn_test::waitFor([&] { return board.contentsReadCount().value_or(-1) > reads; }, std::chrono::seconds(5)));
  ASSERT_TRUE(fi::send(tap(KEY_ENTER)));
  EXPECT_EQ(zenity.waitOutput(), text + "\n");
  board.clearContents();
}

// The same into a Wayland terminal (lxterminal, GTK 3 with VTE: foot 1.13 dies on KWin's
// virtual output), with the terminal's own paste chord, Control+Shift+V: the shell in it
// reads the pasted line.
TEST_F(KWinFakeInput, ATerminalPastesWithItsOwnChord) {
  namespace pb = platform::pasteboard;
  auto& board = wl::pasteboard::generalPasteboard();
  ASSERT_TRUE(board.setStringForType("echo from the clipboard", pb::kTypeString));
  const long reads = board.contentsReadCount().value_or(-1);
  const auto keymap = wl::currentSeatKeymap();
  ASSERT_TRUE(keymap);
  const auto control = wl::modifierKey(*keymap, wl::Modifier::Control);
  const auto shift = wl::modifierKey(*keymap, wl::Modifier::Shift);
  const auto v = wl::keyForKeysym(*keymap, XKB_KEY_v);
  ASSERT_TRUE(control && shift && v);
  // lxterminal splits -e's command as a shell would.
  const std::string command = "sh -c 'read line; printf %s \"$line\" > " + output + "'";
  WaylandApp terminal({"lxterminal", "-e", command});
  ASSERT_TRUE(activeWindowOf(terminal.pid()));
  ASSERT_TRUE(fi::send({{control->key - 8, true},
                        {shift->key - 8, true},
                        {v->key - 8, true},
                        {v->key - 8, false},
                        {shift->key - 8, false},
                        {control->key - 8, false}}));
  EXPECT_TRUE(
      dn_test::waitFor([&] { return board.contentsReadCount().value_or(-1) > reads; }, std::chrono::seconds(5)));
  ASSERT_TRUE(fi::send(tap(KEY_ENTER)));
  EXPECT_TRUE(dn_test::waitFor([&] { return contents(output) == "echo from the clipboard"; }, std::chrono::seconds(10)))
      << "the shell read '" << contents(output) << "'";
  board.clearContents();
  std::remove(output.c_str());
}

// KWin's layout switched to Dvorak as its settings do (kxkbrc, then the reloadConfig
// signal): the seat's keymap follows, and the paste chord's "v" is the key Dvorak puts it
// on (the one US QWERTY calls "."), not the QWERTY V key.
TEST_F(KWinFakeInput, ThePasteKeyFollowsKWinsLayout) {
  namespace pb = platform::pasteboard;
  const std::string kxkbrc = dn_test::env("DN_KWIN_CONFIG") + "/kxkbrc";
  auto reload = [&](const std::string& variant) {
    std::ofstream(kxkbrc) << "[Layout]\nLayoutList=us\nVariantList=" << variant << "\nUse=true\n";
    dn_test::shell("dbus-send --session --type=signal /Layouts org.kde.keyboard.reloadConfig");
  };
  auto layoutBecomes = [&](const std::string& name) {
    return dn_test::waitFor(
        [&] {
          auto keymap = wl::currentSeatKeymap();
          return keymap && keymap->layoutName == name;
        },
        std::chrono::seconds(5));
  };
  reload("dvorak");
  ASSERT_TRUE(layoutBecomes("us(dvorak)"));
  const auto keymap = wl::currentSeatKeymap();
  const auto control = wl::modifierKey(*keymap, wl::Modifier::Control);
  const auto v = wl::keyForKeysym(*keymap, XKB_KEY_v);
  ASSERT_TRUE(control && v);
  EXPECT_EQ(v->key - 8, static_cast<xkb_keycode_t>(KEY_DOT));

  auto& board = wl::pasteboard::generalPasteboard();
  ASSERT_TRUE(board.setStringForType("dvorak", pb::kTypeString));
  WaylandApp zenity({"zenity", "--entry", "--title", "dvorak"});
  ASSERT_TRUE(activeWindowOf(zenity.pid()));
  ASSERT_TRUE(fi::send({{control->key - 8, true}, {v->key - 8, true}, {v->key - 8, false}, {control->key - 8, false}}));
  ASSERT_TRUE(fi::send(tap(KEY_ENTER)));
  EXPECT_EQ(zenity.waitOutput(), "dvorak\n");
  reload("");
  EXPECT_TRUE(layoutBecomes("us"));
  board.clearContents();
}

// A key left down is tracked and let go by releaseAll; pressed again while held, it is
// released first, so each press types once.
TEST_F(KWinFakeInput, HeldKeysAreTrackedAndReleased) {
  WaylandApp zenity({"zenity", "--entry", "--title", "held"});
  ASSERT_TRUE(activeWindowOf(zenity.pid()));
  ASSERT_TRUE(fi::send({{KEY_A, true}}));
  ASSERT_TRUE(fi::send({{KEY_A, true}}));
  EXPECT_EQ(fi::held(), std::vector<uint32_t>{KEY_A});
  ASSERT_TRUE(fi::releaseAll());
  EXPECT_TRUE(fi::held().empty());
  ASSERT_TRUE(fi::send(tap(KEY_ENTER)));
  // Two presses, two letters (more only if the toolkit's key repeat began while the key was
  // held, on a slow machine).
  const std::string typed = zenity.waitOutput().value_or("");
  EXPECT_TRUE(typed.size() >= 3 && typed.back() == '\n' && typed.find_first_not_of('a') == typed.size() - 1)
      << "zenity printed '" << typed << "'";
}

// A stopped KWin: the call fails within its bound; a killed one: the next call fails at
// once, and once KWin is back on its socket the keys (and the clipboard) go again.
TEST_F(KWinFakeInput, AHungOrKilledCompositorFailsWithinTheBound) {
  ASSERT_TRUE(fi::available());
  {
    dn_test::ServicePaused paused("kwin");
    bool sent = true;
    const double seconds = dn_test::secondsFor([&] { sent = fi::send(tap(KEY_B)); });
    EXPECT_FALSE(sent);
    EXPECT_LT(seconds, 3.0);
  }
  ASSERT_TRUE(dn_test::ctl("kill", "kwin"));
  bool sent = true;
  const double seconds = dn_test::secondsFor([&] { sent = fi::send(tap(KEY_B)); });
  EXPECT_FALSE(sent);
  EXPECT_LT(seconds, 3.0);
  ASSERT_TRUE(dn_test::ctl("start", "kwin"));
  EXPECT_TRUE(dn_test::waitFor([&] { return fi::send(tap(KEY_B)); }, std::chrono::seconds(10)));
  // The clipboard, whose thread the kill ended too, comes back with it (its next call joins
  // the ended thread and connects again).
  EXPECT_TRUE(dn_test::waitFor(
      [&] { return wl::pasteboard::generalPasteboard().setStringForType("back", platform::pasteboard::kTypeString); },
      std::chrono::seconds(10)));
  wl::pasteboard::generalPasteboard().clearContents();
}

// A program KWin has not authorised (a copy of the probe elsewhere) gets no fake input.
TEST_F(KWinFakeInput, AnUnauthorisedProgramHasNone) {
  const std::string probe = dn_test::besideExecutable(DN_CAPABILITIES_PROBE);
  const std::string copy = ::testing::TempDir() + "unauthorised-probe-keys-" + std::to_string(::getpid());
  std::filesystem::copy_file(probe, copy, std::filesystem::copy_options::overwrite_existing);
  const auto report = dn_test::capabilitiesOf(copy);
  std::filesystem::remove(copy);
  ASSERT_TRUE(report.is_object());
  EXPECT_FALSE(report["protocols"].contains(fi::kInterface));
  const std::string reason = report["services"]["postingKeys"].value("reason", "");
  EXPECT_NE(reason.find(fi::kInterface), std::string::npos) << reason;
}

}  // namespace
