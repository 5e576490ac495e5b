// Contract rows for the paste as a transaction (libwendrel's insertion over the platform's
// read receipt): the user's clipboard comes back only once the target application has read
// the dictated text, or at the 5 s bound when it never reads. The application is the
// simulated desktop's frontmost one (its "pasteReadDelay"), or on the real desktop another
// client reading the clipboard when the test says: xclip on X11, wl-paste on a Wayland
// session (wl-copy holding the user's text there).
#include "contract.h"

#include "text_insertion.h"

#include <platform/clock.h>
#include <platform/dispatch.h>
#include <platform/pasteboard.h>
#include <platform/sim/desktop.h>

#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <fstream>
#include <optional>
#include <thread>

namespace {

namespace pb = platform::pasteboard;
using Clock = std::chrono::steady_clock;

const std::string kUsers = "the user's clipboard, caf\xc3\xa9";
const std::string kDictated = "dictated \xf0\x9f\x8e\x99 text";

std::string capture(const std::string& command) {
  std::string out;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
    ::pclose(pipe);
  }
  return out;
}

// The application the dictation pastes into, reading the pasteboard `readAfter` seconds after
// the paste (never when unset), with the user's text on the clipboard before it.
class Target {
 public:
  explicit Target(std::optional<double> readAfter) : readAfter_(readAfter) {
    if (dn::contract::backend() == "simulated") {
      const std::string delay = readAfter ? std::to_string(*readAfter) : "null";
      const auto loaded = platform::sim::loadScenario(R"({
        "pasteboard": {"items": [{"types": [{"type": "public.utf8-plain-text", "text": ")" + kUsers + R"("}]}]},
        "applications": [{"pid": 7, "name": "Editor", "pasteReadDelay": )" + delay + R"(,
          "windows": [{"id": "w", "children": [{"id": "field", "role": "AXTextField", "value": ""}]}],
          "focusedWindow": "w", "focusedElement": "field"}],
        "frontmost": 7})");
      EXPECT_TRUE(loaded) << loaded.reason;
      return;
    }
    // Another client owns the clipboard (xclip or wl-copy serves it until someone else takes it).
    const std::string file = std::string(std::getenv("DN_DESKTOP_DIR")) + "/paste-contract-" + std::to_string(::getpid());
    std::ofstream(file, std::ios::binary) << kUsers;
    const std::string owner = onWayland() ? "wl-copy --type 'text/plain;charset=utf-8' < '" + file + "'"
                                          : "xclip -selection clipboard -i '" + file + "'";
    EXPECT_EQ(std::system((owner + " >/dev/null 2>&1").c_str()), 0);
    EXPECT_TRUE(platform::runMainUntil([] { return readClipboard() == kUsers; }, 10));
  }
  ~Target() {
    if (reader_.joinable()) reader_.join();
  }

  // Called right after the paste: on the real desktop the reader starts its clock now.
  void pasted() {
    if (dn::contract::backend() == "simulated" || !readAfter_) return;
    reader_ = std::thread([this] {
      std::this_thread::sleep_for(std::chrono::duration<double>(*readAfter_));
      read_ = readClipboard();
      done_ = true;
    });
  }
  bool hasRead() const { return dn::contract::backend() == "simulated" ? !text().empty() : done_.load(); }
  // What the application pasted.
  std::string text() const {
    if (dn::contract::backend() == "simulated") {
      auto field = platform::sim::focusedText();
      return field ? field->value : std::string();
    }
    return done_ ? read_ : std::string();
  }

 private:
  static bool onWayland() {
    const char* session = std::getenv("XDG_SESSION_TYPE");
    return session && std::string(session) == "wayland";
  }
  static std::string readClipboard() {
    return capture(onWayland() ? "timeout 10 wl-paste --no-newline --type 'text/plain;charset=utf-8' 2>/dev/null"
                               : "timeout 10 xclip -selection clipboard -o -t UTF8_STRING 2>/dev/null");
  }
  std::optional<double> readAfter_;
  std::thread reader_;
  std::atomic<bool> done_{false};
  std::string read_;
};

bool usersClipboardIsBack() { return pb::generalPasteboard().stringForType(pb::kTypeString) == kUsers; }

struct Outcome {
  double restoredAfter;  // seconds from the paste to the user's clipboard back
  std::string pasted;    // what the application got
};

// Pastes the dictated text into `target` and serves the main loop until the user's clipboard
// is back (at most 10 s) and the application has read, if it ever does.
std::optional<Outcome> pasteInto(Target& target, bool reads) {
  const auto start = Clock::now();
  if (!wendrel::performTextInsertion(kDictated)) return std::nullopt;
  target.pasted();
  if (!platform::runMainUntil(usersClipboardIsBack, 10)) return std::nullopt;
  const double restored = std::chrono::duration<double>(Clock::now() - start).count();
  if (reads) platform::runMainUntil([&] { return target.hasRead(); }, 10);
  return Outcome{restored, target.text()};
}

const std::vector<dn::contract::Case> kPasteTransactionCases = {
    {"AnApplicationReadingAtOnceGetsTheTextAndTheClipboardBackAtTheHalfSecond",
     [] {
       Target target(0.0);
       auto outcome = pasteInto(target, true);
       ASSERT_TRUE(outcome);
       EXPECT_EQ(outcome->pasted, kDictated);
       EXPECT_GE(outcome->restoredAfter, 0.45);
     }},
    {"ALateReaderGetsTheDictatedTextNotTheUsersClipboard",
     [] {
       Target target(1.5);
       auto outcome = pasteInto(target, true);
       ASSERT_TRUE(outcome);
       EXPECT_EQ(outcome->pasted, kDictated);  // a fixed half second would have pasted the user's text
       EXPECT_GE(outcome->restoredAfter, 1.4);
       EXPECT_LT(outcome->restoredAfter, 4.5);  // restored on the read, not at the bound
     }},
    {"AnApplicationThatNeverReadsGetsTheUsersClipboardBackAtTheBound",
     [] {
       Target target(std::nullopt);
       auto outcome = pasteInto(target, false);
       ASSERT_TRUE(outcome);
       EXPECT_EQ(outcome->pasted, "");
       EXPECT_GE(outcome->restoredAfter, 4.9);
     }},
    {"OnlyApplicationsReadsOfOurContentsAreReceipts",
     [] {
       Target target(0.0);
       pb::Pasteboard& board = pb::generalPasteboard();
       const auto before = board.contentsReadCount();
       ASSERT_TRUE(before);
       EXPECT_EQ(board.stringForType(pb::kTypeString), kUsers);  // our own read of another's contents
       EXPECT_EQ(board.contentsReadCount(), before);
       auto outcome = pasteInto(target, true);
       ASSERT_TRUE(outcome);
       EXPECT_GT(board.contentsReadCount(), *before);
     }},
};

}  // namespace

namespace dn::contract {
DN_CONTRACT_TABLE(PasteTransaction, kPasteTransactionCases);
}  // namespace dn::contract
