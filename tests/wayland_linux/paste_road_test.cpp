// libwendrel's text road on sway and on KWin, into real Wayland clients: zenity (GTK 3 with
// GDK_BACKEND=wayland) and, on sway, foot (a terminal, pasting on its own chord; foot 1.13
// dies on KWin's virtual output). On KWin the paste chord goes through fake input. The user's
// clipboard is wl-copy's; the dictated text goes through data-control and the paste chord
// through the process's virtual keyboard; the user's clipboard comes back byte for byte
// after the target's read (a `send`), and deleteBackward and the simulated copy go the
// same way. wl-paste checks the clipboard from outside.
#include "wayland_desktop.h"

#include <gtest/gtest.h>

#include <wendrel.h>

#include <platform/dispatch.h>
#include <platform/events.h>
#include <platform/workspace.h>

#include <atomic>
#include <filesystem>
#include <fstream>

namespace {

using dn_test::wlCopy;
using dn_test::wlPaste;
using Clock = std::chrono::steady_clock;

[[maybe_unused]] const bool kAskedForLinux = [] {
  ::setenv("DN_PLATFORM", "linux", 1);
  return true;
}();

// foot's server entry (Categories: TerminalEmulator) in the run's applications, before GIO's
// first lookup in this process reads them (it watches them only through a main loop it is
// not given): a foot whose app id is "foot-server" is in no chord table, a terminal by that
// entry alone. Removed at exit.
[[maybe_unused]] const struct TerminalEntry {
  std::string path;
  TerminalEntry() {
    const std::string dir = dn_test::env("DN_TEST_APPLICATIONS");
    if (dir.empty() || !std::filesystem::exists("/usr/share/applications/foot-server.desktop")) return;
    path = dir + "/foot-server.desktop";
    std::error_code error;
    std::filesystem::copy_file("/usr/share/applications/foot-server.desktop", path,
                               std::filesystem::copy_options::overwrite_existing, error);
  }
  ~TerminalEntry() {
    std::error_code error;
    if (!path.empty()) std::filesystem::remove(path, error);
  }
} kTerminalEntry;

constexpr uint16_t kMacA = 0, kMacReturn = 36;
const std::string kUserText = "the user's clipboard";

void press(uint16_t key, uint64_t flags = 0) {
  auto source = platform::events::createEventSource(platform::events::kEventSourceStateCombinedSessionState);
  for (bool down : {true, false}) {
    auto event = platform::events::createKeyboardEvent(source.get(), key, down);
    ASSERT_TRUE(event);
    event->flags = flags;
    platform::events::post(platform::events::kHIDEventTap, event.get());
  }
}

bool userClipboardBack(const std::string& mime, const std::string& bytes) {
  return platform::runMainUntil([&] { return wlPaste(mime) == bytes; }, 8.0);
}

class WaylandPasteRoad : public ::testing::Test {
 protected:
  void SetUp() override {
    // KWin's seat has its keyboard always; sway's is the desktop's seat keyboard.
    if (dn_test::compositorService() == "kwin") return;
    DN_REQUIRE_SEAT_KEYBOARD();
  }
};

// Waits (bounded) until `app`'s window has the focus: as sway reports it, or on KWin as the
// workspace's frontmost application (plasma window management).
bool focused(dn_test::WaylandApp& app) {
  if (dn_test::compositorService() != "kwin") return app.waitFocused();
  return dn_test::waitFor(
      [&] {
        const auto front = platform::workspace::frontmostApplication();
        return front && front->processIdentifier == app.pid();
      },
      std::chrono::seconds(10));
}

// What a zenity entry holds once `road` ran in it and Return was posted.
std::optional<std::string> zenityAfter(const std::function<void()>& road) {
  dn_test::WaylandApp zenity({"zenity", "--entry", "--title=road", "--text=road"});
  if (!focused(zenity)) return std::nullopt;
  road();
  press(kMacReturn);
  auto out = zenity.waitOutput();
  if (out && !out->empty() && out->back() == '\n') out->pop_back();
  return out;
}

TEST_F(WaylandPasteRoad, InsertTextReachesZenityAndTheUsersClipboardComesBackByteForByte) {
  struct Case {
    const char* mime;
    std::string bytes;
  };
  const Case cases[] = {{"text/plain;charset=utf-8", kUserText},
                        {"image/png", std::string("\x89PNG\r\n\x1a\n\0\xff", 10)}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mime);
    wlCopy(c.bytes, c.mime);
    double back = -1;
    const auto typed = zenityAfter([&] {
      const auto start = Clock::now();
      ASSERT_EQ(insertText("dictated: Grüße 日本"), 1);
      ASSERT_TRUE(userClipboardBack(c.mime, c.bytes));
      back = std::chrono::duration<double>(Clock::now() - start).count();
    });
    ASSERT_TRUE(typed);
    EXPECT_EQ(*typed, "dictated: Grüße 日本");
    // Restored half a second after the read, not at the 5 s bound.
    EXPECT_GE(back, 0.45);
    EXPECT_LT(back, 4.0);
    std::printf("[ figure ] %s: the user's clipboard back %.3f s after insertText\n", c.mime, back);
    std::fflush(stdout);
  }
}

// With nothing on the clipboard (as after a login) the road still goes: the clear it starts
// with counts as a change even when there was nothing to clear (it failed the insertion
// before). With nothing to give back the dictated text stays, as on X11.
TEST_F(WaylandPasteRoad, InsertTextWithAnEmptyClipboard) {
  ASSERT_EQ(dn_test::shell("wl-copy --clear"), 0);
  ASSERT_TRUE(dn_test::waitFor([] { return dn_test::capture("timeout 5 wl-paste --list-types 2>/dev/null").empty(); },
                               std::chrono::seconds(5)));
  const auto typed = zenityAfter([] {
    ASSERT_EQ(insertText("into nothing"), 1);
    // The entry holds it (read through AT-SPI) before Return is pressed.
    EXPECT_TRUE(platform::runMainUntil(
        [] {
          char* state = getCurrentInputState();
          const bool there = state && std::string(state).find("into nothing") != std::string::npos;
          freeString(state);
          return there;
        },
        8.0));
    EXPECT_EQ(wlPaste("text/plain;charset=utf-8"), "into nothing");
  });
  ASSERT_TRUE(typed);
  EXPECT_EQ(*typed, "into nothing");
}

TEST_F(WaylandPasteRoad, DeleteBackwardAndTheSimulatedCopyInZenity) {
  wlCopy(kUserText, "text/plain;charset=utf-8");
  std::string copied;
  const auto typed = zenityAfter([&] {
    ASSERT_EQ(insertText("abcd"), 1);
    ASSERT_TRUE(userClipboardBack("text/plain;charset=utf-8", kUserText));
    EXPECT_EQ(deleteBackward(1), 0);
    // Select all (the user's own shortcut), then read the selection by copying it.
    press(kMacA, platform::events::kFlagMaskControl);
    static std::atomic<char*> result{nullptr};
    result = nullptr;
    getSelectedTextBySimulateCopyAsync([](char* text) { result = text; });
    ASSERT_TRUE(platform::runMainUntil([] { return result.load() != nullptr; }, 5.0));
    copied = result.load();
    freeString(result.load());
    press(124 /* right arrow: the selection ends */);
  });
  ASSERT_TRUE(typed);
  EXPECT_EQ(*typed, "abc");
  EXPECT_EQ(copied, "abc");
  EXPECT_TRUE(userClipboardBack("text/plain;charset=utf-8", kUserText));
}

// A terminal takes its paste on Control+Shift+V: the program in it reads the dictated text
// and no ^V. On sway foot, by its app id in the chord table ("foot") and, with an app id no
// table names ("foot-server"), by that id's desktop entry; on KWin, where foot 1.13 dies
// (KWin's virtual output has no physical size), lxterminal (GTK 3 with VTE).
TEST_F(WaylandPasteRoad, InsertTextReachesTheProgramInFoot) {
  const bool kwin = dn_test::compositorService() == "kwin";
  const std::vector<std::string> appIds = kwin ? std::vector<std::string>{"lxterminal"}
                                               : std::vector<std::string>{"foot", "foot-server"};
  for (const std::string& appId : appIds) {
    SCOPED_TRACE(appId);
    wlCopy(kUserText, "text/plain;charset=utf-8");
    const std::string out = dn_test::env("DN_DESKTOP_DIR") + "/foot-read-" + appId + std::to_string(::getpid());
    std::remove(out.c_str());
    const std::string program = "IFS= read -r line; printf %s \"$line\" > '" + out + "'";
    dn_test::WaylandApp foot(
        kwin ? std::vector<std::string>{"lxterminal", "-e",
                                        "sh -c '" + std::string("IFS= read -r line; printf %s \"$line\" > ") + out + "'"}
             : std::vector<std::string>{"foot", "--app-id=" + appId, "sh", "-c", program});
    ASSERT_TRUE(focused(foot));
    ASSERT_EQ(insertText("dictated into foot"), 1);
    ASSERT_TRUE(userClipboardBack("text/plain;charset=utf-8", kUserText));
    press(kMacReturn);
    ASSERT_TRUE(
        dn_test::waitFor([&] { return std::ifstream(out).good() && foot.waitOutput(std::chrono::milliseconds(10)); },
                         std::chrono::seconds(10)));
    std::ifstream in(out, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "dictated into foot");
  }
}

}  // namespace
