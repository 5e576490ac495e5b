// libwendrel's pasteboard road on the X11 clipboard: the user's clipboard (another client's,
// several targets) is saved, the dictated item borrows the clipboard (marked transient for
// clipboard managers), and the restore gives every target back byte for byte, as xclip sees.
#include "private_desktop.h"
#include "tree_paths.h"

#include "pasteboard_snapshot.h"
#include "text_insertion.h"

#include <platform/dispatch.h>

#include <platform/pasteboard.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <fstream>
#include <map>
#include <random>
#include <thread>

extern char** environ;

namespace {

[[maybe_unused]] const bool kAskedForLinux = [] {
  ::setenv("DN_PLATFORM", "linux", 1);
  return true;
}();

namespace pb = platform::pasteboard;
using dn_test::capture;
using dn_test::randomBytes;
using dn_test::env;

std::string fileWith(const std::string& name, const std::string& bytes) {
  const std::string path = env("DN_DESKTOP_DIR") + "/wclip-" + std::to_string(::getpid()) + "-" + name;
  std::ofstream(path, std::ios::binary) << bytes;
  return path;
}

std::string xclipOut(const std::string& target) {
  return capture("timeout 30 xclip -selection clipboard -o -t '" + target + "' 2>/dev/null");
}

// The user's clipboard: another X client owning it with these types, until the test ends.
class UserClipboard {
 public:
  explicit UserClipboard(const std::vector<std::pair<std::string, std::string>>& entries) {
    const std::string ready = fileWith("ready", "");
    ::unlink(ready.c_str());
    std::vector<std::string> argv{dn_test::besideExecutable(DN_X11CLIP_OWNER), "own", ready};
    for (const auto& [type, bytes] : entries) {
      argv.push_back(type);
      argv.push_back(fileWith("t" + std::to_string(argv.size()), bytes));
    }
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    EXPECT_EQ(::posix_spawn(&pid_, args[0], nullptr, nullptr, args.data(), environ), 0);
    EXPECT_TRUE(dn_test::waitFor([&] { return ::access(ready.c_str(), F_OK) == 0; }, std::chrono::seconds(30)));
  }
  ~UserClipboard() {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }

 private:
  pid_t pid_ = -1;
};

class WendrelX11Pasteboard : public ::testing::Test {
 protected:
  void SetUp() override {
    DN_REQUIRE_PRIVATE_DESKTOP();
    if (env("DN_PLATFORM") != "linux") GTEST_SKIP() << "runs with DN_PLATFORM=linux";
  }
};

TEST_F(WendrelX11Pasteboard, SnapshotAndRestoreKeepEveryTargetByteForByte) {
  for (const std::size_t textSize : {std::size_t{2} << 20, dn_test::stressBytes(std::size_t{50} << 20)}) {
    SCOPED_TRACE(textSize);
    std::string text = randomBytes(textSize, 7);
    for (char& c : text) c = static_cast<char>('a' + static_cast<unsigned char>(c) % 26);
    const std::string png = "\x89PNG\r\n\x1a\n" + randomBytes(200000, 8);
    const std::string html = "<ul><li>caf\xc3\xa9</li></ul>";
    UserClipboard user({{pb::kTypeString, text}, {pb::kTypePNG, png}, {pb::kTypeHTML, html}});

    const auto t0 = std::chrono::steady_clock::now();
    const wendrel::PasteboardSnapshot snapshot = wendrel::savePasteboard();
    const auto t1 = std::chrono::steady_clock::now();
    ASSERT_EQ(snapshot.size(), 1u);
    EXPECT_EQ(snapshot[0].types, (std::vector<std::string>{pb::kTypeString, pb::kTypePNG, pb::kTypeHTML}));

    // The dictated item borrows the clipboard, marked for clipboard managers.
    pb::Pasteboard& board = pb::generalPasteboard();
    ASSERT_TRUE(wendrel::clearPasteboard(board, 1));
    auto item = pb::newItem();
    item->setStringForType("dictated ✓", pb::kTypeString);
    item->setDataForType(std::string(), wendrel::transient());
    ASSERT_TRUE(board.writeObjects({item}));
    EXPECT_EQ(xclipOut("UTF8_STRING"), "dictated ✓");
    EXPECT_EQ(xclipOut("x-kde-passwordManagerHint"), "secret");

    const auto t2 = std::chrono::steady_clock::now();
    wendrel::restorePasteboard(snapshot);
    const auto t3 = std::chrono::steady_clock::now();
    EXPECT_TRUE(xclipOut("UTF8_STRING") == text);
    EXPECT_TRUE(xclipOut("text/plain;charset=utf-8") == text);
    EXPECT_TRUE(xclipOut("image/png") == png);
    EXPECT_EQ(xclipOut("text/html"), html);
    EXPECT_EQ(xclipOut("x-kde-passwordManagerHint"), "");  // the marker went with the dictated item
    auto ms = [](auto d) { return std::chrono::duration<double, std::milli>(d).count(); };
    std::printf("[ figure ] %zu-byte text + png + html: snapshot %.1f ms, restore %.1f ms\n", textSize,
                ms(t1 - t0), ms(t3 - t2));
  }
}

// A terminal's selection restored: xterm serves each target in a form of its own (STRING as
// Latin-1, TEXT and COMPOUND_TEXT as compound text, LENGTH as a format-32 INTEGER,
// CLIENT_WINDOW as a format-32 WINDOW, ...). After the dictated item borrowed the
// clipboard, every target must come back as xterm served it, as xclip (which prints each
// type and format its own way) sees.
TEST_F(WendrelX11Pasteboard, RestoreKeepsEachTargetsTypeAndFormat) {
  const std::string text = "Gr\xc3\xbc\xc3\x9f" "e \xe2\x82\xac";
  const std::string base64 = capture("base64 -w0 '" + fileWith("xterm-text", text) + "'");
  std::vector<std::string> argv{"xterm", "-xrm", "XTerm*allowWindowOps: true", "-e", "bash", "-c",
                                "printf '\\033]52;c;" + base64 + "\\a'; exec sleep 120"};
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  pid_t xterm = -1;
  ASSERT_EQ(::posix_spawnp(&xterm, args[0], nullptr, nullptr, args.data(), environ), 0);
  struct Killed {
    pid_t pid;
    ~Killed() {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
  } killed{xterm};
  ASSERT_TRUE(dn_test::waitFor([&] { return xclipOut("TARGETS").find("CLIENT_WINDOW") != std::string::npos; },
                               std::chrono::seconds(20)));
  const std::vector<std::string> targets{"UTF8_STRING", "STRING", "TEXT", "COMPOUND_TEXT", "LENGTH", "LIST_LENGTH",
                                         "CLIENT_WINDOW", "CLASS", "NAME", "HOSTNAME", "IP_ADDRESS", "OWNER_OS"};
  std::map<std::string, std::string> xterms;
  for (const std::string& target : targets) xterms[target] = xclipOut(target);
  EXPECT_EQ(xterms["LENGTH"], "11\n");  // xclip prints an INTEGER as a number
  EXPECT_EQ(xterms["CLIENT_WINDOW"].size(), sizeof(long));  // and a format-32 item as a long

  const wendrel::PasteboardSnapshot snapshot = wendrel::savePasteboard();
  pb::Pasteboard& board = pb::generalPasteboard();
  ASSERT_TRUE(wendrel::clearPasteboard(board, 1));
  auto item = pb::newItem();
  item->setStringForType("dictated", pb::kTypeString);
  ASSERT_TRUE(board.writeObjects({item}));
  ASSERT_EQ(xclipOut("UTF8_STRING"), "dictated");
  wendrel::restorePasteboard(snapshot);
  for (const std::string& target : targets) EXPECT_EQ(xclipOut(target), xterms[target]) << target;
}

// The run's X server stopped (SIGSTOP: it accepts connections and answers nothing) while
// the user's clipboard is another client's: the insertion fails within its bound, and once
// the server goes on, the clipboard is the user's and the next insertion works.
TEST_F(WendrelX11Pasteboard, AStoppedServerFailsTheInsertionWithinItsBound) {
  UserClipboard user({std::pair<std::string, std::string>{pb::kTypeString, "the user's clipboard"}});
  bool inserted = true;
  double seconds = 0;
  {
    dn_test::ServicePaused paused("x11");
    seconds = dn_test::secondsFor([&] { inserted = wendrel::performTextInsertion("never pasted"); });
  }
  EXPECT_FALSE(inserted);
  EXPECT_LT(seconds, 3.0);  // the first request's 2 s; the rest fail at once
  std::printf("[ figure ] insertText with the X server stopped: %.3f s\n", seconds);
  pb::Pasteboard& board = pb::generalPasteboard();
  EXPECT_TRUE(dn_test::waitFor([&] { return board.stringForType(pb::kTypeString) == "the user's clipboard"; },
                               std::chrono::seconds(10)));
}

// The paste as a transaction: the user's clipboard comes back only once the target has read
// the dictated text (the X11 read receipt), or at the 5 s bound when it never reads.
TEST_F(WendrelX11Pasteboard, RestoreWaitsForTheTargetsRead) {
  using Clock = std::chrono::steady_clock;
  struct Case {
    const char* name;
    std::optional<double> readAfterSeconds;  // none: the target never reads
  };
  for (const Case& c : {Case{"late reader", 1.5}, Case{"never reads", std::nullopt}}) {
    SCOPED_TRACE(c.name);
    UserClipboard user({std::pair<std::string, std::string>{pb::kTypeString, "the user's clipboard"}});
    pb::Pasteboard& board = pb::generalPasteboard();
    const auto pasted = Clock::now();
    ASSERT_TRUE(wendrel::performTextInsertion("dictated late"));
    std::string read;
    std::atomic<bool> readDone{false};
    std::thread reader([&] {
      if (c.readAfterSeconds) {
        std::this_thread::sleep_for(std::chrono::duration<double>(*c.readAfterSeconds));
        read = xclipOut("UTF8_STRING");
      }
      readDone = true;
    });
    auto restored = [&] { return board.stringForType(pb::kTypeString) == "the user's clipboard"; };
    const bool back = platform::runMainUntil(restored, 8.0);
    const double seconds = std::chrono::duration<double>(Clock::now() - pasted).count();
    reader.join();
    EXPECT_TRUE(back);
    if (c.readAfterSeconds) {
      EXPECT_EQ(read, "dictated late");  // the old fixed half second would have given the user's text
      EXPECT_GE(seconds, *c.readAfterSeconds);
    } else {
      EXPECT_GE(seconds, 4.9);  // held until the bound
    }
    EXPECT_LT(seconds, 7.0);
    std::printf("[ figure ] %s: restored %.3f s after the paste\n", c.name, seconds);
  }
}

}  // namespace
