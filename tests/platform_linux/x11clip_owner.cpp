// A second X client for the clipboard tests, built on the platform layer's own X11 clipboard:
//   x11clip_owner own READY_FILE TYPE FILE [TYPE FILE...]  owns CLIPBOARD with those types
//       (one item), touches READY_FILE, and serves until killed or until it loses the selection;
//       SIGTERM ends it through a normal exit (the hand-over to a clipboard manager included);
//   x11clip_owner probe   runs every pasteboard call once and prints what each answered.
#include <x11clip/clipboard.h>
#include <x11clip/selection_reader.h>

#include <csignal>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

namespace pb = platform::linuxdesk::pasteboard;

namespace x = platform::linuxdesk::x11clip;

volatile std::sig_atomic_t terminated = 0;

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  auto& board = pb::generalPasteboard();
  if (mode == "probe") {
    const auto start = std::chrono::steady_clock::now();
    auto items = board.pasteboardItems();
    auto item = pb::newItem();
    item->setStringForType("x", "public.utf8-plain-text");
    const bool wrote = board.writeObjects({item});
    const bool set = board.setStringForType("x", "public.utf8-plain-text");
    const auto text = board.stringForType("public.utf8-plain-text");
    const long count = board.changeCount();
    const long cleared = board.clearContents();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("items=%s write=%d set=%d text=%s count=%ld clear=%ld seconds=%.3f\n",
                items ? std::to_string(items->size()).c_str() : "none", wrote, set, text ? "some" : "none", count,
                cleared, seconds);
    return 0;
  }
  if (mode != "own" || argc < 3 || argc % 2 != 1) return 2;
  auto item = pb::newItem();
  for (int i = 3; i + 1 < argc; i += 2) {
    std::ifstream in(argv[i + 1], std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    item->setDataForType(bytes.str(), argv[i]);
  }
  if (!board.writeObjects({item})) return 1;
  const long owned = board.changeCount();
  std::signal(SIGTERM, [](int) { terminated = 1; });
  std::ofstream(argv[2]) << "ready\n";
  // Serve until another client takes the selection (or the test kills us).
  for (int i = 0; i < 1200 && !terminated && board.changeCount() == owned; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  return 0;
}
