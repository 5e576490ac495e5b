// GNOME's compositor through its remote-desktop interface, against mutter 43 headless and
// real clients: zenity (GTK 3 on Wayland), whose entry the paste lands in and AT-SPI reads,
// and wl-clipboard's wl-copy and wl-paste as the user's other clipboard owner and reader.
#include "ax_app.h"
#include "private_desktop.h"
#include "wayland_desktop.h"

#include "text_insertion.h"

#include <platform/dispatch.h>
#include <platform/events.h>
#include <platform/pasteboard.h>

#include "deletion.h"

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

namespace {

[[maybe_unused]] const bool kAskedForLinux = [] {
  ::setenv("DN_PLATFORM", "linux", 1);
  return true;
}();

namespace pb = platform::pasteboard;
namespace ev = platform::events;
using dn_test::capture;
using dn_test::env;
using dn_test::waitFor;
using namespace std::chrono_literals;

#define DN_REQUIRE_MUTTER_DESKTOP()                                                              \
  do {                                                                                           \
    DN_REQUIRE_PRIVATE_DESKTOP();                                                                \
    if (dn_test::env("XDG_CURRENT_DESKTOP") != "GNOME" || dn_test::env("WAYLAND_DISPLAY").empty()) \
      GTEST_SKIP() << "needs the mutter desktop: DN_DESKTOP_WAYLAND=mutter scripts/with-desktop ...";  \
  } while (0)

// zenity's entry on Wayland, focused, with AT-SPI naming its text field.
class Entry {
 public:
  explicit Entry(const std::string& title) {
    pid_ = ::fork();
    if (pid_ == 0) {
      ::setenv("XDG_DATA_DIRS", "/usr/local/share:/usr/share", 1);
      ::setenv("GDK_BACKEND", "wayland", 1);
      if (!std::freopen("/dev/null", "w", stdout) || !std::freopen("/dev/null", "w", stderr)) ::_exit(126);
      ::execlp("zenity", "zenity", "--entry", "--title", title.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
  }
  ~Entry() {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  bool focused() {
    return waitFor(
        [&] {
          auto element = dn_test::focusedElement();
          int32_t pid = 0;
          return element && platform::ax::getPid(element, &pid) == platform::ax::kAXErrorSuccess && pid == pid_ &&
                 dn_test::readString(element, "AXRole") == "AXTextField";
        },
        20s);
  }
  std::string text() { return dn_test::readString(dn_test::focusedElement(), "AXValue"); }
  // Waits (bounded) with the main run loop served: the paste is posted from it. Looks every
  // 100 ms: each look is a dozen AT-SPI calls that zenity answers on its main loop, where it
  // also reads the paste, and looking without pause held that read past the restore half a
  // second later on a busy machine (the next selection then cancels GTK's read).
  bool shows(const std::string& text) {
    const auto until = std::chrono::steady_clock::now() + 10s;
    for (;;) {
      if (this->text() == text) return true;
      if (std::chrono::steady_clock::now() >= until) return false;
      platform::runMainUntil([] { return false; }, 0.1);
    }
  }

 private:
  pid_t pid_ = -1;
};

std::string wlPaste(const std::string& mime) {
  return capture("timeout 10 wl-paste --no-newline --type '" + mime + "' 2>/dev/null");
}

// The user's clipboard: wl-copy owns it with one MIME type until the test ends.
class UserClipboard {
 public:
  UserClipboard(const std::string& mime, const std::string& bytes) {
    path_ = env("DN_DESKTOP_DIR") + "/user-clip-" + std::to_string(::getpid());
    std::ofstream(path_, std::ios::binary) << bytes;
    ok_ = dn_test::shell("timeout 10 wl-copy --type '" + mime + "' < '" + path_ + "' 2>/dev/null") == 0 &&
          waitFor([&] { return wlPaste(mime) == bytes; }, 10s);
  }
  ~UserClipboard() { ::unlink(path_.c_str()); }
  bool ok() const { return ok_; }

 private:
  std::string path_;
  bool ok_ = false;
};

// Posts one key (down and up) with `flags` through the platform's posting.
void press(uint16_t macKey, uint64_t flags = 0) {
  auto source = ev::createEventSource(ev::kEventSourceStateCombinedSessionState);
  ASSERT_NE(source, nullptr);
  for (bool down : {true, false}) {
    auto event = ev::createKeyboardEvent(source.get(), macKey, down);
    ev::setFlags(event.get(), flags);
    ev::post(ev::kHIDEventTap, event.get());
  }
}

class Mutter : public ::testing::Test {
 protected:
  void SetUp() override {
    DN_REQUIRE_MUTTER_DESKTOP();
    // The process's session, as a host has it from its first platform call: until a
    // session gives the seat a keyboard, wl-clipboard cannot use the clipboard.
    ASSERT_TRUE(pb::generalPasteboard().pasteboardItems().has_value());
  }
};

TEST_F(Mutter, CapabilityReportNamesTheRemoteDesktopPath) {
  const auto report = dn_test::capabilitiesOf(dn_test::besideExecutable(DN_CAPABILITIES_PROBE));
  ASSERT_TRUE(report.is_object());
  EXPECT_EQ(report["session"], "wayland");
  EXPECT_EQ(report["compositor"], "GNOME");
  EXPECT_EQ(report["remoteDesktop"]["path"], "org.gnome.Mutter.RemoteDesktop");
  EXPECT_EQ(report["remoteDesktop"]["decidedBy"], "XDG_CURRENT_DESKTOP");
  EXPECT_EQ(report["services"]["clipboard"]["mechanism"], "org.gnome.Mutter.RemoteDesktop clipboard (D-Bus)");
  EXPECT_EQ(report["services"]["postingKeys"]["mechanism"], "org.gnome.Mutter.RemoteDesktop keyboard (D-Bus)");
  EXPECT_FALSE(report["protocols"].contains("zwlr_data_control_manager_v1"));
  // GNOME among the desktop's names, or else the interface on the bus and no data-control.
  struct Row {
    const char* environment;
    const char* decidedBy;
  };
  for (const Row& row : {Row{"XDG_CURRENT_DESKTOP=ubuntu:GNOME", "XDG_CURRENT_DESKTOP"},
                         Row{"-u XDG_CURRENT_DESKTOP", "the session bus"},
                         Row{"XDG_CURRENT_DESKTOP=GNOME-Classic", "the session bus"}}) {
    SCOPED_TRACE(row.environment);
    const auto other = dn_test::capabilitiesOf(dn_test::besideExecutable(DN_CAPABILITIES_PROBE), row.environment);
    ASSERT_TRUE(other.is_object());
    EXPECT_EQ(other["remoteDesktop"]["decidedBy"], row.decidedBy);
    EXPECT_EQ(other["services"]["postingKeys"]["available"], true);
  }
  // GNOME named, but no mutter on the session bus: both services say why.
  const auto absent = dn_test::capabilitiesOf(dn_test::besideExecutable(DN_CAPABILITIES_PROBE),
                                              "DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent");
  ASSERT_TRUE(absent.is_object());
  EXPECT_EQ(absent["remoteDesktop"]["decidedBy"], "XDG_CURRENT_DESKTOP");
  for (const char* service : {"clipboard", "postingKeys"}) {
    SCOPED_TRACE(service);
    EXPECT_EQ(absent["services"][service]["available"], false);
    EXPECT_NE(absent["services"][service]["reason"].get<std::string>().find("is not on the session bus"),
              std::string::npos);
  }
}

// mutter's clipboard manager reads text/plain;charset=utf-8 of each new selection itself:
// only the reads of clients count.
TEST_F(Mutter, MuttersOwnReadOfANewSelectionIsNotAReceipt) {
  pb::Pasteboard& board = pb::generalPasteboard();
  for (const char* text : {"first selection", "second selection"}) {
    SCOPED_TRACE(text);
    board.clearContents();
    const long before = *board.contentsReadCount();
    ASSERT_TRUE(board.setStringForType(text, pb::kTypeString));
    // mutter's own read comes at once, then a client's.
    // A read counts once its bytes are written and mutter is told: a moment after the
    // client has them.
    ASSERT_TRUE(waitFor([&] { return wlPaste("text/plain;charset=utf-8") == text; }, 10s));
    EXPECT_TRUE(waitFor([&] { return *board.contentsReadCount() >= before + 1; }, 5s));
    EXPECT_EQ(wlPaste("text/plain"), text);
    EXPECT_TRUE(waitFor([&] { return *board.contentsReadCount() >= before + 2; }, 5s));
    EXPECT_EQ(*board.contentsReadCount(), before + 2);  // mutter's own read never counted
  }
}

TEST_F(Mutter, SnapshotReadsAnotherOwnersTypesAndRestoresThem) {
  pb::Pasteboard& board = pb::generalPasteboard();
  const std::string html = "<b>bold</b> " + dn_test::randomBytes(64 * 1024, 7);
  UserClipboard user("text/html", html);
  ASSERT_TRUE(user.ok());
  auto items = board.pasteboardItems();
  ASSERT_TRUE(items && items->size() == 1);
  EXPECT_EQ((*items)[0]->dataForType(pb::kTypeHTML), html);
  // Written back as the restore does: a client reads the same bytes.
  ASSERT_TRUE(board.writeObjects(*items));
  EXPECT_EQ(wlPaste("text/html"), html);
}

// mutter takes one read of a session at a time and counts a read as done a moment after its
// last byte: each type of another owner's selection, read right after the one before, still
// comes whole (wl-copy offers the same bytes under each of its types).
TEST_F(Mutter, AnotherOwnersTypesReadBackToBack) {
  pb::Pasteboard& board = pb::generalPasteboard();
  const std::string html = "<i>read again</i> " + dn_test::randomBytes(64 * 1024, 11);
  UserClipboard user("text/html", html);
  ASSERT_TRUE(user.ok());
  auto items = board.pasteboardItems();
  ASSERT_TRUE(items && items->size() == 1);
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    for (const char* type : {pb::kTypeHTML, pb::kTypeString}) {
      const auto bytes = (*items)[0]->dataForType(type);
      ASSERT_TRUE(bytes.has_value()) << type;
      ASSERT_EQ(bytes->size(), html.size()) << type;
      ASSERT_TRUE(*bytes == html) << type;
    }
  }
}

// When a selection of ours is cleared, mutter's clipboard manager takes over at once with
// the copy it read of it: the clipboard then pastes that copy, and this process must see
// what clients paste (and its change count move), not an empty clipboard of its own.
TEST_F(Mutter, AClearedSelectionOfOursReadsAsMuttersKeptCopy) {
  pb::Pasteboard& board = pb::generalPasteboard();
  for (const char* text : {"kept by mutter", "kept again"}) {
    SCOPED_TRACE(text);
    ASSERT_TRUE(board.setStringForType(text, pb::kTypeString));
    ASSERT_TRUE(waitFor([&] { return wlPaste("text/plain;charset=utf-8") == text; }, 10s));
    const long before = board.changeCount();
    board.clearContents();
    EXPECT_NE(board.changeCount(), before);
    const std::string pasted = wlPaste("text/plain;charset=utf-8");
    std::printf("[ figure ] a client pastes after the clear: \"%s\"\n", pasted.c_str());
    EXPECT_EQ(board.stringForType(pb::kTypeString).value_or(""), pasted);
    auto items = board.pasteboardItems();
    ASSERT_TRUE(items.has_value());
    EXPECT_EQ(items->empty(), pasted.empty());
  }
}

TEST_F(Mutter, PasteRoadIntoZenity) {
  std::string user = "the user's clipboard ";
  for (int i = 0; user.size() < 2 * 1024 * 1024; ++i) user += std::to_string(i) + (i % 17 ? " " : "\n");
  UserClipboard clipboard("text/plain;charset=utf-8", user);
  ASSERT_TRUE(clipboard.ok());
  Entry entry("mutter paste road");
  ASSERT_TRUE(entry.focused());
  pb::Pasteboard& board = pb::generalPasteboard();
  const long readsBefore = *board.contentsReadCount();
  ASSERT_TRUE(wendrel::performTextInsertion("dictated text"));
  EXPECT_TRUE(entry.shows("dictated text")) << entry.text();
  // zenity's paste was a receipt (counted a moment after zenity has the bytes)
  EXPECT_TRUE(platform::runMainUntil([&] { return *board.contentsReadCount() >= readsBefore + 1; }, 5.0));
  // The user's clipboard comes back byte for byte.
  EXPECT_TRUE(platform::runMainUntil([&] { return board.stringForType(pb::kTypeString) == user; }, 8.0));
  EXPECT_EQ(wlPaste("text/plain;charset=utf-8"), user);
  EXPECT_EQ(wendrel::deleteBackward(5), wendrel::kDeleteDone);  // " text"
  EXPECT_TRUE(entry.shows("dictated")) << entry.text();
}

// A terminal takes its paste on Control+Shift+V: lxterminal (GTK 3 with VTE, on mutter's
// Wayland), named through AT-SPI by its process's executable. The program in it reads the
// dictated line, with no ^V, and the user's clipboard comes back.
TEST_F(Mutter, InsertTextReachesTheProgramInATerminal) {
  UserClipboard clipboard("text/plain;charset=utf-8", "the user's clipboard");
  ASSERT_TRUE(clipboard.ok());
  const std::string out = env("DN_DESKTOP_DIR") + "/terminal-read-" + std::to_string(::getpid());
  std::remove(out.c_str());
  dn_test::WaylandApp terminal(
      {"lxterminal", "-e", "sh -c 'IFS= read -r line; printf %s \"$line\" > " + out + "'"});
  ASSERT_TRUE(waitFor(
      [&] {
        std::optional<platform::ax::Value> app;
        int32_t pid = 0;
        if (platform::ax::copyAttributeValue(platform::ax::createSystemWide(), "AXFocusedApplication", &app) !=
                platform::ax::kAXErrorSuccess ||
            !app || !app->get<platform::ax::ElementRef>())
          return false;
        return platform::ax::getPid(*app->get<platform::ax::ElementRef>(), &pid) == platform::ax::kAXErrorSuccess &&
               pid == terminal.pid();
      },
      20s));
  ASSERT_TRUE(wendrel::performTextInsertion("dictated into a terminal"));
  EXPECT_TRUE(platform::runMainUntil([] { return wlPaste("text/plain;charset=utf-8") == "the user's clipboard"; }, 8.0));
  press(36 /* Return */);
  ASSERT_TRUE(waitFor([&] { return std::ifstream(out).good() && terminal.waitOutput(10ms); }, 10s));
  std::ifstream in(out, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "dictated into a terminal");
}

// The first key of a process's session: the posting side waits for the seat's keyboard.
TEST_F(Mutter, FirstKeyOfANewSessionArrives) {
  if (env("DN_MUTTER_FIRST_KEY") != "1") {
    Entry entry("first key");
    ASSERT_TRUE(entry.focused());
    // A process of its own, so the session is new: its first post is one key.
    const std::string self = capture("readlink -f /proc/" + std::to_string(::getpid()) + "/exe");
    const std::string run = "DN_MUTTER_FIRST_KEY=1 '" + self.substr(0, self.find_last_not_of("\n") + 1) +
                            "' --gtest_filter=Mutter.FirstKeyOfANewSessionArrives >/dev/null 2>&1";
    for (int round = 0; round < 3; ++round) {
      ASSERT_EQ(dn_test::shell(run), 0);
      EXPECT_TRUE(entry.shows(std::string(static_cast<std::size_t>(round + 1), 'a'))) << "round " << round;
    }
    return;
  }
  press(0);  // A
}

// A mutter that stops answering in the middle of a chord: the post gives up within its
// bound and drops the session, so mutter, when it answers again, releases the Control the
// chord had pressed; the keys right after it type letters, not a Control chord, and none
// goes with the dropped session's keyboard. A few rounds: mutter takes that keyboard from
// the seat a moment after it answers, and a new session's keyboard made before then lost
// both keys.
TEST_F(Mutter, NoKeyStaysHeldWhenMutterHangsMidPost) {
  Entry entry("hung mid-post");
  ASSERT_TRUE(entry.focused());
  std::string typed;
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    ASSERT_TRUE(dn_test::ctl("pause", "mutter"));
    const auto start = std::chrono::steady_clock::now();
    {
      auto source = ev::createEventSource(ev::kEventSourceStateCombinedSessionState);
      ASSERT_NE(source, nullptr);
      auto down = ev::createKeyboardEvent(source.get(), 11, true);  // B, with Control
      ev::setFlags(down.get(), ev::kFlagMaskControl);
      ev::post(ev::kHIDEventTap, down.get());
    }
    EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
    // More keys while it hangs cost one bound in all, not one each.
    const auto more = std::chrono::steady_clock::now();
    wendrel::deleteBackward(10);  // done, or no event source: either way within the bound
    EXPECT_LT(std::chrono::steady_clock::now() - more, 8s);  // a start per key would take 30 s
    ASSERT_TRUE(dn_test::ctl("resume", "mutter"));
    // The dropped session's keyboard left the seat before the new session made its own:
    // the seat had none between, and zenity takes the new one (and its focus back) in its
    // own time, which no compositor client can see. AT-SPI shows the entry focused again.
    ASSERT_NE(ev::createEventSource(ev::kEventSourceStateCombinedSessionState), nullptr);
    ASSERT_TRUE(entry.focused());
    press(0);  // A: with Control still held it would select all
    press(0);
    typed += "aa";
    ASSERT_TRUE(entry.shows(typed)) << entry.text();
  }
}

// A mutter that stops answering: each clipboard call gives up within its bound, and a
// write that gave up never becomes the clipboard once mutter answers again.
TEST_F(Mutter, AHungMutterNeverTakesAGivenUpWriteLater) {
  pb::Pasteboard& board = pb::generalPasteboard();
  UserClipboard user("text/plain;charset=utf-8", "the user's text");
  ASSERT_TRUE(user.ok());
  ASSERT_TRUE(dn_test::ctl("pause", "mutter"));
  const auto start = std::chrono::steady_clock::now();
  const bool written = board.setStringForType("given up", pb::kTypeString);
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_TRUE(dn_test::ctl("resume", "mutter"));
  EXPECT_FALSE(written);
  EXPECT_LT(took, 3s);
  // Once mutter has caught up (a new session lists the clipboard), what it holds is not
  // the given-up text.
  ASSERT_TRUE(waitFor([&] { return board.pasteboardItems().has_value(); }, 10s));
  const std::string now = wlPaste("text/plain;charset=utf-8");
  EXPECT_NE(now, "given up");
  std::printf("[ figure ] the clipboard after the hang: \"%s\"\n", now.c_str());
}

// mutter killed between the paste and the restore: nothing hangs, the restore gives up
// (the clipboard died with the compositor), and a new mutter gets a new session that
// serves the clipboard again.
TEST_F(Mutter, MutterKilledMidDictation) {
  pb::Pasteboard& board = pb::generalPasteboard();
  {
    UserClipboard user("text/plain;charset=utf-8", "the user's clipboard");
    ASSERT_TRUE(user.ok());
    Entry entry("killed mid-dictation");
    ASSERT_TRUE(entry.focused());
    ASSERT_TRUE(wendrel::performTextInsertion("dictated before the kill"));
    EXPECT_TRUE(entry.shows("dictated before the kill"));
    ASSERT_TRUE(dn_test::ctl("kill", "mutter"));
    const auto start = std::chrono::steady_clock::now();
    // The restore comes due (at most 5 s after the paste) and fails at once.
    platform::runMainUntil([] { return false; }, 5.5);
    EXPECT_FALSE(board.pasteboardItems().has_value());
    EXPECT_FALSE(board.setStringForType("into nothing", pb::kTypeString));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
  }
  ASSERT_TRUE(dn_test::ctl("start", "mutter"));
  EXPECT_TRUE(waitFor([&] { return board.setStringForType("after the restart", pb::kTypeString); }, 10s));
  EXPECT_EQ(wlPaste("text/plain;charset=utf-8"), "after the restart");
  Entry entry("after the restart");
  ASSERT_TRUE(entry.focused());
  ASSERT_TRUE(wendrel::performTextInsertion("dictated after the restart"));
  EXPECT_TRUE(entry.shows("dictated after the restart"));
}

}  // namespace
