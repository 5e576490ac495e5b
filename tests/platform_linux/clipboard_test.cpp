// The CLIPBOARD selection as the pasteboard: what other X clients (xclip, a second owner
// process) see of our writes and we see of theirs, byte for byte, INCR included, and the
// faults that must end in bounded failure: a silent owner, a type we do not have, no X
// server, a server killed mid-transfer.
#include "private_desktop.h"
#include "tree_paths.h"

#include <x11clip/clipboard.h>
#include <x11clip/selection_reader.h>
#include <x11clip/text_codec.h>
#include <x11clip/type_map.h>
#include <x11/connection.h>

#include <csignal>
#include <fstream>
#include <random>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

// The second X client of these tests, beside this executable.
std::string ownerProgram() { return dn_test::besideExecutable(DN_X11CLIP_OWNER); }

namespace pb = platform::pasteboard;
namespace board = platform::linuxdesk::pasteboard;
namespace x11 = platform::linuxdesk::x11;
using dn_test::capture;
using dn_test::randomBytes;
using dn_test::secondsFor;
using dn_test::shell;

std::string textOf(std::size_t size) {
  std::string out;
  const std::string line = "Grüße, 世界 — ünïcödé line of the user's clipboard 🎙\n";
  while (out.size() < size) out += line;
  out.resize(size);
  while (!out.empty() && (static_cast<unsigned char>(out.back()) & 0xC0) == 0x80) out.pop_back();
  return out;
}

// A file in the run's directory holding `bytes`.
std::string fileWith(const std::string& name, const std::string& bytes) {
  const std::string path = dn_test::env("DN_DESKTOP_DIR") + "/clip-" + std::to_string(::getpid()) + "-" + name;
  std::ofstream(path, std::ios::binary) << bytes;
  return path;
}

std::string quoted(const std::string& s) { return "'" + s + "'"; }

// One target as xclip reads it from the clipboard's owner.
std::string xclipOut(const std::string& target) {
  return capture("timeout 20 xclip -selection clipboard -o -t " + quoted(target) + " 2>/dev/null");
}

// A child process (xclip or the second owner), killed at the end of the test.
class Child {
 public:
  explicit Child(std::vector<std::string> argv) {
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    // xclip talks on its outputs; the test's own output stays readable.
    posix_spawn_file_actions_t quiet;
    ::posix_spawn_file_actions_init(&quiet);
    ::posix_spawn_file_actions_addopen(&quiet, 1, "/dev/null", O_WRONLY, 0);
    ::posix_spawn_file_actions_addopen(&quiet, 2, "/dev/null", O_WRONLY, 0);
    if (::posix_spawnp(&pid_, args[0], &quiet, nullptr, args.data(), environ) != 0) pid_ = -1;
    ::posix_spawn_file_actions_destroy(&quiet);
  }
  ~Child() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGCONT);
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  pid_t pid() const { return pid_; }
  // True once the child has exited by itself within `limit`.
  bool exited(std::chrono::milliseconds limit) {
    const bool gone = dn_test::waitFor([&] { return ::waitpid(pid_, nullptr, WNOHANG) == pid_; }, limit);
    if (gone) pid_ = -1;
    return gone;
  }

 private:
  pid_t pid_ = -1;
};

// True once xclip owns the clipboard with `target`: its TARGETS list is exactly that one
// (a previous owner, this process included, may offer the same target).
bool xclipOffers(const std::string& target) {
  return dn_test::waitFor(
      [&] { return capture("xclip -selection clipboard -o -t TARGETS 2>/dev/null") == "TARGETS\n" + target + "\n"; },
      std::chrono::seconds(10));
}

// xclip owning the clipboard with one target.
std::unique_ptr<Child> xclipOwning(const std::string& target, const std::string& bytes) {
  auto child = std::make_unique<Child>(std::vector<std::string>{"xclip", "-selection", "clipboard", "-quiet", "-i",
                                                                "-t", target, fileWith("xclip-in", bytes)});
  EXPECT_TRUE(xclipOffers(target)) << target;
  return child;
}

// Our second owner process, owning the clipboard with several types as one item.
std::unique_ptr<Child> ownerOwning(const std::vector<std::pair<std::string, std::string>>& entries) {
  const std::string ready = fileWith("ready", "");
  ::unlink(ready.c_str());
  std::vector<std::string> argv{ownerProgram(), "own", ready};
  for (const auto& [type, bytes] : entries) {
    argv.push_back(type);
    argv.push_back(fileWith("owner-" + std::to_string(argv.size()), bytes));
  }
  auto child = std::make_unique<Child>(argv);
  EXPECT_TRUE(dn_test::waitFor([&] { return ::access(ready.c_str(), F_OK) == 0; }, std::chrono::seconds(20)));
  return child;
}

// The first item's bytes of every type, as a snapshot takes them.
std::map<std::string, std::string> snapshot() {
  std::map<std::string, std::string> out;
  auto items = board::generalPasteboard().pasteboardItems();
  if (!items || items->empty()) return out;
  for (const std::string& type : items->front()->types())
    if (auto bytes = items->front()->dataForType(type)) out[type] = *bytes;
  return out;
}

class X11Clipboard : public ::testing::Test {
 protected:
  void SetUp() override { DN_REQUIRE_PRIVATE_DESKTOP(); }
};

TEST_F(X11Clipboard, ReadsEveryTargetOfAnotherOwnerByteForByte) {
  const std::vector<std::pair<std::string, std::string>> entries{
      {pb::kTypeString, textOf(2 << 20)},
      {pb::kTypePNG, "\x89PNG\r\n\x1a\n" + randomBytes(300000, 1)},
      {pb::kTypeHTML, "<p>caf\xc3\xa9 <b>bold</b></p>"},
      {"application/x-dn-custom", randomBytes(4096, 2)}};
  auto owner = ownerOwning(entries);
  auto items = board::generalPasteboard().pasteboardItems();
  ASSERT_TRUE(items);
  ASSERT_EQ(items->size(), 1u);
  std::vector<std::string> expectedTypes;
  for (const auto& e : entries) expectedTypes.push_back(e.first);
  EXPECT_EQ(items->front()->types(), expectedTypes);  // meta targets and text aliases folded away
  for (const auto& [type, bytes] : entries) {
    auto read = items->front()->dataForType(type);
    ASSERT_TRUE(read) << type;
    EXPECT_TRUE(*read == bytes) << type << ": " << read->size() << " bytes, expected " << bytes.size();
  }
  EXPECT_FALSE(items->front()->dataForType("image/jpeg"));
}

TEST_F(X11Clipboard, ReadsXclipsClipboardWholeThroughIncr) {
  struct Case {
    std::string target, type, bytes;
  };
  const std::vector<Case> cases{{"UTF8_STRING", pb::kTypeString, textOf(2 << 20)},
                                {"text/html", pb::kTypeHTML, "<i>x</i>"},
                                {"image/png", pb::kTypePNG, randomBytes(dn_test::stressBytes(100u << 20), 3)}};  // INCR, 100 MB
  for (const Case& c : cases) {
    auto xclip = xclipOwning(c.target, c.bytes);
    std::map<std::string, std::string> read;
    const double seconds = secondsFor([&] { read = snapshot(); });
    ASSERT_EQ(read.count(c.type), 1u) << c.target;
    EXPECT_TRUE(read[c.type] == c.bytes) << c.target << ": " << read[c.type].size() << " of " << c.bytes.size();
    std::printf("[ figure ] read %zu bytes of %s from xclip: %.3f s\n", c.bytes.size(), c.target.c_str(), seconds);
  }
}

TEST_F(X11Clipboard, OurWritesReadByXclipByteForByte) {
  const std::string text = textOf(2 << 20), png = randomBytes(50u << 20, 4), html = "<p>dictated</p>";
  auto item = board::newItem();
  item->setDataForType(text, pb::kTypeString);
  item->setDataForType(png, pb::kTypePNG);
  item->setDataForType(html, pb::kTypeHTML);
  item->setDataForType("", platform::linuxdesk::x11clip::kTransientType);
  item->setDataForType("raw", "application/x-dn-custom");
  auto& clipboard = board::generalPasteboard();
  const long before = clipboard.changeCount();
  const long servedBefore = platform::linuxdesk::x11clip::requestsServed();
  ASSERT_TRUE(clipboard.writeObjects({item}));
  EXPECT_GT(clipboard.changeCount(), before);

  struct Case {
    std::string target;
    const std::string& bytes;
  };
  const std::string secret = "secret", raw = "raw";
  for (const Case& c : std::vector<Case>{{"UTF8_STRING", text}, {"text/plain;charset=utf-8", text},
                                         {"text/html", html}, {"image/png", png},  // 50 MB: INCR
                                         {"x-kde-passwordManagerHint", secret}, {"application/x-dn-custom", raw}}) {
    const std::string out = xclipOut(c.target);
    EXPECT_TRUE(out == c.bytes) << c.target << ": " << out.size() << " of " << c.bytes.size();
  }
  const std::string targets = xclipOut("TARGETS");
  for (const char* t : {"TARGETS", "UTF8_STRING", "image/png", "text/html", "x-kde-passwordManagerHint"})
    EXPECT_NE(targets.find(t), std::string::npos) << t;
  EXPECT_EQ(targets.find("public."), std::string::npos) << targets;
  // A type we do not have is refused, and we keep serving.
  EXPECT_NE(shell("timeout 10 xclip -selection clipboard -o -t image/jpeg >/dev/null 2>&1"), 0);
  EXPECT_EQ(xclipOut("text/html"), html);
  EXPECT_EQ(platform::linuxdesk::x11clip::requestsServed() - servedBefore, 6);  // every data read but the hint

  // Our own contents come back without a trip through the server; a clear leaves no owner.
  EXPECT_EQ(snapshot().at(pb::kTypeHTML), html);
  const long written = clipboard.changeCount();
  EXPECT_GT(clipboard.clearContents(), written);
  EXPECT_NE(shell("timeout 10 xclip -selection clipboard -o -t TARGETS >/dev/null 2>&1"), 0);
  ASSERT_TRUE(clipboard.pasteboardItems());
  EXPECT_TRUE(clipboard.pasteboardItems()->empty());
}

// Another client takes the clipboard, and we write again before our owner thread has seen
// that client's SelectionClear. The clear, handled after the write, must not take the
// fresh write away: whenever the server names us the owner, requests are answered. The
// other client is a bare X connection that takes the selection without waiting, so its
// take and our write meet at the server in either order.
TEST_F(X11Clipboard, AClearOlderThanOurOwnershipLeavesTheWriteServed) {
  auto& clipboard = board::generalPasteboard();
  auto other = x11::Connection::open(x11::deadlineIn(std::chrono::seconds(5)));
  ASSERT_TRUE(other);
  const xcb_window_t otherWindow = x11::createInputOnlyWindow(*other, XCB_EVENT_MASK_PROPERTY_CHANGE);
  const xcb_atom_t selection = other->atom("CLIPBOARD", x11::deadlineIn(std::chrono::seconds(5)));
  ASSERT_TRUE(otherWindow && selection);
  auto owner = [&] {
    auto cookie = xcb_get_selection_owner(other->raw(), selection);
    auto r = other->replyAs<xcb_get_selection_owner_reply_t>(cookie.sequence, x11::deadlineIn(std::chrono::seconds(2)));
    return r ? r->owner : xcb_window_t{XCB_WINDOW_NONE};
  };
  int ownedButRefused = 0, ownedByUs = 0;
  const int trials = 100;
  for (int i = 0; i < trials; ++i) {
    ASSERT_TRUE(clipboard.setStringForType("ours " + std::to_string(i), pb::kTypeString));
    const xcb_window_t ours = owner();
    xcb_set_selection_owner(other->raw(), otherWindow, selection, XCB_CURRENT_TIME);
    xcb_flush(other->raw());
    if (i % 2) std::this_thread::sleep_for(std::chrono::microseconds(50 * (i % 7)));
    const std::string again = "ours again " + std::to_string(i);
    ASSERT_TRUE(clipboard.setStringForType(again, pb::kTypeString));
    clipboard.changeCount();  // the owner thread has handled every event by now
    if (owner() != ours) continue;
    ++ownedByUs;
    if (xclipOut("UTF8_STRING") != again) ++ownedButRefused;
  }
  EXPECT_EQ(ownedButRefused, 0) << "of " << ownedByUs << " trials the server gave us";
  EXPECT_GT(ownedByUs, trials / 2);  // our write comes after the other client's take most of the time
}

TEST_F(X11Clipboard, ChangeCountFollowsOwnerChanges) {
  auto& clipboard = board::generalPasteboard();
  long count = clipboard.changeCount();
  ASSERT_TRUE(clipboard.setStringForType("ours", pb::kTypeString));
  EXPECT_GT(clipboard.changeCount(), count);
  count = clipboard.changeCount();
  EXPECT_EQ(clipboard.stringForType(pb::kTypeString), "ours");
  EXPECT_EQ(clipboard.changeCount(), count);  // reading changes nothing
  {
    auto xclip = xclipOwning("UTF8_STRING", "theirs");
    EXPECT_GT(clipboard.changeCount(), count);
    EXPECT_EQ(clipboard.stringForType(pb::kTypeString), "theirs");
    count = clipboard.changeCount();
  }
  // The owner went away (killed): the selection has no owner any more, a change too.
  EXPECT_TRUE(dn_test::waitFor([&] { return clipboard.changeCount() > count; }, std::chrono::seconds(5)));
}

TEST_F(X11Clipboard, ReadReceiptCountsReadsOfOurData) {
  auto& clipboard = board::generalPasteboard();
  ASSERT_TRUE(clipboard.setStringForType("dictated", pb::kTypeString));
  const auto before = clipboard.contentsReadCount();
  ASSERT_TRUE(before);
  EXPECT_NE(xclipOut("TARGETS"), "");
  EXPECT_NE(shell("timeout 10 xclip -selection clipboard -o -t image/jpeg >/dev/null 2>&1"), 0);
  EXPECT_EQ(clipboard.contentsReadCount(), before);  // listing or a refused type is no read
  EXPECT_EQ(xclipOut("UTF8_STRING"), "dictated");
  EXPECT_EQ(clipboard.contentsReadCount(), *before + 1);
}

TEST_F(X11Clipboard, SilentOwnerIsBoundedAndUnreadable) {
  auto xclip = xclipOwning("UTF8_STRING", "frozen");
  ASSERT_EQ(::kill(xclip->pid(), SIGSTOP), 0);
  std::optional<std::vector<std::shared_ptr<pb::Item>>> items;
  const double seconds = secondsFor([&] { items = board::generalPasteboard().pasteboardItems(); });
  EXPECT_FALSE(items);  // it cannot even list its targets
  // One second of silence ends it; the rest of the margin is for a sanitizer build sharing
  // two cores with the other desktop suites (3.3 s seen there). A hang would be unbounded.
  EXPECT_LT(seconds, 5.0);
  // One target that goes silent is unreadable within its bound, the reader stays usable.
  platform::linuxdesk::x11clip::SelectionReader reader;
  EXPECT_FALSE(reader.read("UTF8_STRING"));
  // It wakes up and answers the request given up on, then exits when the next owner takes
  // over: that late answer must not pass for the next owner's.
  ASSERT_EQ(::kill(xclip->pid(), SIGCONT), 0);
  auto next = xclipOwning("UTF8_STRING", "the next owner");
  ASSERT_TRUE(xclip->exited(std::chrono::seconds(10)));
  EXPECT_EQ(reader.read("UTF8_STRING"), "the next owner");
  EXPECT_EQ(reader.read("UTF8_STRING"), "the next owner");
}

// The owner of a selection on $DISPLAY as the server says, XCB_WINDOW_NONE when none.
xcb_window_t selectionOwner(const std::string& name) {
  const auto deadline = x11::deadlineIn(std::chrono::seconds(2));
  auto conn = x11::Connection::open(deadline);
  if (!conn) return XCB_WINDOW_NONE;
  const xcb_atom_t atom = conn->atom(name, deadline);
  if (!atom) return XCB_WINDOW_NONE;
  auto r = conn->replyAs<xcb_get_selection_owner_reply_t>(xcb_get_selection_owner(conn->raw(), atom).sequence, deadline);
  return r ? r->owner : xcb_window_t{XCB_WINDOW_NONE};
}

// An X server of the test's own (Xvfb), for peers that change the server they run on
// (a settings daemon grabs keys) or tests that stop it, on a display number no other run
// takes (ownDisplayNumber).
class OwnServer {
 public:
  OwnServer() {
    static int next = 0;
    const std::string displayFile = fileWith("own-xvfb-display", "");
    const int number = dn_test::ownDisplayNumber(next++ % 4);
    xvfb_ = std::make_unique<Child>(
        std::vector<std::string>{"bash", "-c", dn_test::ownXServerCommand(number, displayFile)});
    EXPECT_TRUE(dn_test::waitFor(
        [&] {
          std::ifstream in(displayFile);
          std::string line;
          return std::getline(in, line) && !line.empty() && !in.eof();
        },
        std::chrono::seconds(10)));
    display_ = ":" + std::to_string(number);
  }
  const std::string& display() const { return display_; }
  pid_t pid() const { return xvfb_->pid(); }
  // A shell command run with this server as DISPLAY.
  std::string on(const std::string& command) const { return "DISPLAY=" + display_ + " " + command; }

 private:
  std::unique_ptr<Child> xvfb_;
  std::string display_;
};

// Xfce's settings daemon, whose clipboard manager follows the freedesktop clipboard-manager
// convention (it owns CLIPBOARD_MANAGER, answers SAVE_TARGETS, fetches the targets in one
// MULTIPLE conversion and then owns CLIPBOARD with them), with its settings store on the
// run's session bus.
class XfceSettingsDaemon {
 public:
  explicit XfceSettingsDaemon(const OwnServer& server) {
    xfconfd_ = std::make_unique<Child>(std::vector<std::string>{"/usr/lib/x86_64-linux-gnu/xfce4/xfconf/xfconfd"});
    daemon_ = std::make_unique<Child>(std::vector<std::string>{"env", "DISPLAY=" + server.display(), "xfsettingsd",
                                                                "--disable-wm-check", "--sm-client-disable"});
    dn_test::ScopedEnv display("DISPLAY", server.display());
    EXPECT_TRUE(dn_test::waitFor([&] { return selectionOwner("CLIPBOARD_MANAGER") != XCB_WINDOW_NONE; },
                                 std::chrono::seconds(20)))
        << "xfsettingsd owns no CLIPBOARD_MANAGER";
  }

 private:
  std::unique_ptr<Child> xfconfd_, daemon_;
};

// xterm owning the clipboard of `server` with `text` (UTF-8), put there through its OSC 52
// sequence: a real owner that serves STRING as Latin-1, TEXT and COMPOUND_TEXT as compound
// text, and targets of format 32 (LENGTH as INTEGER, CLIENT_WINDOW as WINDOW). On a server
// of the test's own, so its window takes no focus from the suites that post keys.
std::unique_ptr<Child> xtermOwning(const OwnServer& server, const std::string& text) {
  const std::string base64 = capture("base64 -w0 " + quoted(fileWith("xterm-text", text)));
  auto child = std::make_unique<Child>(std::vector<std::string>{
      "env", "DISPLAY=" + server.display(), "xterm", "-xrm", "XTerm*allowWindowOps: true", "-e", "bash", "-c",
      "printf '\\033]52;c;" + base64 + "\\a'; exec sleep 120"});
  EXPECT_TRUE(dn_test::waitFor(
      [&] {
        return capture(server.on("xclip -selection clipboard -o -t TARGETS 2>/dev/null")).find("CLIENT_WINDOW") !=
                   std::string::npos &&
               capture(server.on("xclip -selection clipboard -o -t UTF8_STRING 2>/dev/null")) == text;
      },
      std::chrono::seconds(20)))
      << "xterm does not own the clipboard";
  return child;
}

// The text targets we serve carry the bytes xterm serves for the same text: STRING in
// Latin-1 ("?" for what Latin-1 lacks), TEXT as STRING when that holds it all, else as
// COMPOUND_TEXT, and COMPOUND_TEXT; xclip -t STRING is the Latin-1 requestor.
TEST_F(X11Clipboard, TextTargetsGoOutAsXtermServesThem) {
  struct Case {
    std::string text, latin1;
  };
  OwnServer server;
  for (const Case& c : {Case{"Gr\xc3\xbc\xc3\x9f" "e", "Gr\xfc\xdf" "e"}, Case{"Gr\xc3\xbc\xc3\x9f" "e \xe2\x82\xac", "Gr\xfc\xdf" "e ?"},
                        Case{"plain", "plain"}}) {
    SCOPED_TRACE(c.text);
    std::map<std::string, std::string> xterms;
    {
      auto xterm = xtermOwning(server, c.text);
      for (const char* target : {"STRING", "TEXT", "COMPOUND_TEXT"})
        xterms[target] = capture(server.on("xclip -selection clipboard -o -t " + std::string(target) + " 2>/dev/null"));
    }
    EXPECT_EQ(xterms["STRING"], c.latin1);
    ASSERT_TRUE(board::generalPasteboard().setStringForType(c.text, pb::kTypeString));
    for (const char* target : {"STRING", "TEXT", "COMPOUND_TEXT"}) EXPECT_EQ(xclipOut(target), xterms[target]) << target;
    EXPECT_EQ(xclipOut("UTF8_STRING"), c.text);
  }
}

// xterm as the requestor of our text, asked through its OSC 52 query to read one target
// (its utf8SelectTypes or eightBitSelectTypes): it answers with the bytes it took, base64,
// on its terminal. In UTF-8 mode it decodes STRING as Latin-1 and TEXT and COMPOUND_TEXT as
// compound text; in 8-bit mode (the C locale) it keeps Latin-1. Its window is on the run's display: the
// suite holds the display's lock.
TEST_F(X11Clipboard, XtermReadsOurTextTargetsAsTheySay) {
  const std::string text = "Gr\xc3\xbc\xc3\x9f" "e \xe2\x82\xac";
  ASSERT_TRUE(board::generalPasteboard().setStringForType(text, pb::kTypeString));
  struct Case {
    std::string mode, resource, target, pasted;
  };
  for (const Case& c : {Case{"-u8", "utf8SelectTypes", "STRING", "Gr\xc3\xbc\xc3\x9f" "e ?"},
                        Case{"-u8", "utf8SelectTypes", "TEXT", text},
                        Case{"-u8", "utf8SelectTypes", "COMPOUND_TEXT", text},
                        Case{"+u8", "eightBitSelectTypes", "STRING", "Gr\xfc\xdf" "e ?"}}) {
    SCOPED_TRACE(c.mode + " " + c.target);
    const std::string out = fileWith("xterm-pasted", "");
    ::unlink(out.c_str());
    Child xterm({"env", c.mode == "+u8" ? "LC_ALL=C" : "LC_ALL=C.UTF-8", "xterm", c.mode, "-xrm", "XTerm*allowWindowOps: true", "-xrm", "XTerm*" + c.resource + ": " + c.target,
                 "-e", "bash", "-c",
                 "stty raw -echo; printf '\\033]52;c;?\\a'; IFS= read -r -d $'\\a' -t 10 reply; "
                 "printf '%s' \"${reply##*;}\" | base64 -d > " + quoted(out)});
    ASSERT_TRUE(xterm.exited(std::chrono::seconds(20)));
    std::ifstream in(out, std::ios::binary);
    const std::string pasted((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(pasted, c.pasted);
  }
}

// Text read from an owner comes in as UTF-8 whatever encoding its target names: xclip
// offering one Latin-1 STRING or one COMPOUND_TEXT, and each text target of xterm's.
TEST_F(X11Clipboard, TextOfLatin1AndCompoundTextOwnersReadsAsUtf8) {
  const std::string euro = "Gr\xc3\xbc\xc3\x9f" "e \xe2\x82\xac";
  struct Case {
    std::string target, bytes, text;
  };
  for (const Case& c : {Case{"STRING", "Gr\xfc\xdf" "e", "Gr\xc3\xbc\xc3\x9f" "e"}, Case{"COMPOUND_TEXT", "Gr\xfc\xdf" "e \x1b-b\xa4", euro}}) {
    auto xclip = xclipOwning(c.target, c.bytes);
    EXPECT_EQ(board::generalPasteboard().stringForType(pb::kTypeString), c.text) << c.target;
  }
  OwnServer server;
  auto xterm = xtermOwning(server, euro);
  dn_test::ScopedEnv display("DISPLAY", server.display());
  platform::linuxdesk::x11clip::SelectionReader reader;
  for (const auto& [target, text] : std::vector<std::pair<std::string, std::string>>{
           {"STRING", "Gr\xc3\xbc\xc3\x9f" "e ?"}, {"TEXT", euro}, {"COMPOUND_TEXT", euro}, {"UTF8_STRING", euro}}) {
    auto data = reader.readData(target);
    ASSERT_TRUE(data) << target;
    EXPECT_EQ(platform::linuxdesk::x11clip::utf8FromSelection(target, data->type, data->bytes), text) << target;
  }
}

// The user's clipboard when our process exits owning it, on each road: a clipboard manager
// of the convention gets every target byte for byte; without one, after a crash, or for the
// dictated item (marked transient) the clipboard is left without owner.
TEST_F(X11Clipboard, ExitHandsTheClipboardToARealClipboardManager) {
  if (::access("/usr/bin/xfsettingsd", X_OK) != 0) GTEST_SKIP() << "xfsettingsd (xfce4-settings) is not installed";
  const std::string text = "Grüße, the user's clipboard ✓", html = "<p>caf\xc3\xa9</p>";
  const std::string png = "\x89PNG\r\n\x1a\n" + randomBytes(3u << 20, 11);  // INCR inside MULTIPLE
  const std::string custom = randomBytes(5000, 12);
  struct Case {
    const char* name;
    bool manager;
    int signal;  // how the owner ends: SIGTERM, a normal exit; SIGKILL, a crash
    bool transient;
    bool kept;
  };
  // One server for the rows (X servers of a test's own are few at a time on the machine);
  // the manager rows come first, the daemon is stopped for the last.
  OwnServer server;
  dn_test::ScopedEnv display("DISPLAY", server.display());
  std::optional<XfceSettingsDaemon> manager;
  for (const Case& c : {Case{"manager, exit", true, SIGTERM, false, true},
                        Case{"manager, dictated item", true, SIGTERM, true, false},
                        Case{"manager, crash", true, SIGKILL, false, false},
                        Case{"no manager, exit", false, SIGTERM, false, false}}) {
    SCOPED_TRACE(c.name);
    if (c.manager && !manager) manager.emplace(server);
    if (!c.manager) manager.reset();
    ASSERT_TRUE(dn_test::waitFor([&] { return (selectionOwner("CLIPBOARD_MANAGER") != XCB_WINDOW_NONE) == c.manager; },
                                 std::chrono::seconds(10)));
    std::vector<std::pair<std::string, std::string>> entries{
        {pb::kTypeString, text}, {pb::kTypeHTML, html}, {pb::kTypePNG, png}, {"application/x-dn-custom", custom}};
    if (c.transient) entries.emplace_back(platform::linuxdesk::x11clip::kTransientType, "");
    auto owner = ownerOwning(entries);
    const double seconds = secondsFor([&] {
      ASSERT_EQ(::kill(owner->pid(), c.signal), 0);
      EXPECT_TRUE(owner->exited(std::chrono::seconds(15)));
    });
    if (!c.kept) {
      EXPECT_EQ(selectionOwner("CLIPBOARD"), xcb_window_t{XCB_WINDOW_NONE}) << "the clipboard has an owner";
      if (!c.manager) {
        EXPECT_LT(seconds, 2.0);  // nobody to wait for
      }
      continue;
    }
    struct Target {
      const char* target;
      std::string bytes;
    };
    for (const Target& t : {Target{"UTF8_STRING", text}, Target{"STRING", "Gr\xfc\xdf" "e, the user's clipboard ?"},
                            Target{"text/html", html}, Target{"image/png", png},
                            Target{"application/x-dn-custom", custom}}) {
      const std::string out = xclipOut(t.target);
      EXPECT_TRUE(out == t.bytes) << t.target << ": " << out.size() << " of " << t.bytes.size() << " bytes";
    }
    std::printf("[ figure ] %s: the owner exited %.3f s after the signal\n", c.name, seconds);
  }
}

// Runs the second owner's probe with `display` as DISPLAY (unset when empty).
std::string probe(const std::string& display) {
  const std::string env = display.empty() ? "env -u DISPLAY" : "env DISPLAY=" + quoted(display);
  return capture("timeout 30 " + env + " " + quoted(ownerProgram()) + " probe 2>/dev/null");
}

TEST_F(X11Clipboard, NoServerFailsAtOnce) {
  for (const std::string& display : {std::string(), std::string(":4041")}) {  // unset, nobody there
    const std::string out = probe(display);
    EXPECT_NE(out.find("items=none write=0 set=0 text=none count=0 clear=0"), std::string::npos) << display << ": " << out;
    const auto at = out.find("seconds=");
    ASSERT_NE(at, std::string::npos);
    EXPECT_LT(std::stod(out.substr(at + 8)), 1.0) << out;
  }
}

TEST_F(X11Clipboard, ServerKilledMidTransferIsBoundedFailure) {
  // A server of this test's own, so the run's desktop stays up.
  const std::string displayFile = fileWith("xvfb-display", "");
  Child xvfb({"bash", "-c", dn_test::ownXServerCommand(dn_test::ownDisplayNumber(), displayFile)});
  std::string number;
  ASSERT_TRUE(dn_test::waitFor([&] { std::ifstream(displayFile) >> number; return !number.empty(); }, std::chrono::seconds(10)));
  const std::string display = ":" + number;
  Child owner({"env", "DISPLAY=" + display, "xclip", "-selection", "clipboard", "-quiet", "-i", "-t", "image/png",
               fileWith("big", randomBytes(100u << 20, 5))});
  ASSERT_TRUE(dn_test::waitFor([&] { return capture("DISPLAY=" + display + " xclip -selection clipboard -o -t TARGETS 2>/dev/null").find("image/png") != std::string::npos; },
                               std::chrono::seconds(10)));
  dn_test::ScopedEnv env("DISPLAY", display);
  platform::linuxdesk::x11clip::SelectionReader reader;
  std::thread killer([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ::kill(xvfb.pid(), SIGKILL);
  });
  std::optional<std::string> bytes;
  const double seconds = secondsFor([&] { bytes = reader.read("image/png"); });
  killer.join();
  EXPECT_FALSE(bytes);
  EXPECT_LT(seconds, 3.0);
  EXPECT_FALSE(reader.read("TARGETS"));  // the dead connection answers at once
  const std::string out = probe(display);
  EXPECT_NE(out.find("items=none write=0"), std::string::npos) << out;
}

}  // namespace

namespace {

// The run's server stopped while we own the clipboard: a call fails within its bound, and
// once the server goes on, the same ownership is ours and answers, to us and to other
// clients (a new connection would not own the selection).
TEST_F(X11Clipboard, OurOwnershipOutlivesAStoppedServer) {
  auto& clipboard = board::generalPasteboard();
  ASSERT_TRUE(clipboard.setStringForType("kept through the stop", pb::kTypeString));
  {
    dn_test::ServicePaused paused("x11");
    EXPECT_LT(secondsFor([&] { clipboard.changeCount(); }), 3.0);  // its round trip goes unanswered
    EXPECT_FALSE(clipboard.stringForType(pb::kTypeString));        // and later calls fail at once
  }
  EXPECT_TRUE(dn_test::waitFor([&] { return clipboard.stringForType(pb::kTypeString) == "kept through the stop"; },
                               std::chrono::seconds(5)));
  EXPECT_EQ(xclipOut("UTF8_STRING"), "kept through the stop");
}

// A server that accepts connections but stops answering (SIGSTOP), before a call and in the
// middle of one: every pasteboard call fails within its bound, the process exits within the
// owner's exit bound, and nothing waits for the server without end.
TEST_F(X11Clipboard, AStoppedServerFailsCallsWithinTheirBounds) {
  OwnServer server;  // stopped and continued by each part
  {
    SCOPED_TRACE("stopped before the calls");
    ASSERT_EQ(::kill(server.pid(), SIGSTOP), 0);
    const std::string out = probe(server.display());
    EXPECT_NE(out.find("items=none write=0 set=0 text=none count=0 clear=0"), std::string::npos) << out;
    const auto at = out.find("seconds=");
    ASSERT_NE(at, std::string::npos) << out;
    // The first call waits out its 2 s for the setup that never comes; the others fail at once.
    EXPECT_LT(std::stod(out.substr(at + 8)), 3.0) << out;
    ASSERT_EQ(::kill(server.pid(), SIGCONT), 0);
  }
  {
    SCOPED_TRACE("stopped while we read");
    dn_test::ScopedEnv display("DISPLAY", server.display());
    auto owner = xclipOwning("image/png", randomBytes(100u << 20, 13));
    platform::linuxdesk::x11clip::SelectionReader reader;
    std::thread stopper([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      ::kill(server.pid(), SIGSTOP);
    });
    std::optional<std::string> bytes;
    const double seconds = secondsFor([&] { bytes = reader.read("image/png"); });
    stopper.join();
    EXPECT_FALSE(bytes);
    EXPECT_LT(seconds, 3.0);  // one second of silence ends it
    EXPECT_LT(secondsFor([&] { EXPECT_FALSE(reader.targets()); }), 2.0);
    ::kill(server.pid(), SIGCONT);
    // The replies it gave up on are dropped when they come: once the server goes on, the
    // same connection answers again. (The server first sends the rest of the transfer it
    // was in: under ASan, five whole runs on the machine at once, that took more than 5 s.)
    EXPECT_TRUE(dn_test::waitFor([&] { return reader.hasOwner() == std::optional<bool>(true); },
                                 std::chrono::seconds(dn_test::kSanitized ? 20 : 5)));
  }
  {
    SCOPED_TRACE("stopped while a requestor reads from us");
    dn_test::ScopedEnv display("DISPLAY", server.display());
    auto owner = ownerOwning({{pb::kTypePNG, randomBytes(100u << 20, 14)}});
    Child reader({"bash", "-c", "xclip -selection clipboard -o -t image/png >/dev/null"});
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_EQ(::kill(server.pid(), SIGSTOP), 0);
    // A normal exit: the owner thread may be held writing to the stopped server; the exit
    // waits for it at most the hand-over's 5 s and a call's 2 s. A sanitizer's runtime adds
    // its own exit on top (under TSan on a busy machine the exit took 10.1 s); an exit that
    // waits for the server does not come before the server goes on.
    const double seconds = secondsFor([&] {
      ASSERT_EQ(::kill(owner->pid(), SIGTERM), 0);
      EXPECT_TRUE(owner->exited(std::chrono::seconds(30)));
    });
    EXPECT_LT(seconds, dn_test::kSanitized ? 20.0 : 9.0);
    std::printf("[ figure ] the owner exited %.3f s after SIGTERM with its server stopped\n", seconds);
    ::kill(server.pid(), SIGCONT);
  }
}

}  // namespace
