// A second X client for the clipboard tests, built on the platform layer's own X11 clipboard:
//   x11clip_owner own READY_FILE TYPE FILE [TYPE FILE...]  owns CLIPBOARD with those types
//       (one item), touches READY_FILE, and serves until killed or until it loses the selection;
//       SIGTERM ends it through a normal exit (the hand-over to a clipboard manager included);
//   x11clip_owner probe   runs every pasteboard call once and prints what each answered;
//   x11clip_owner manager READY_FILE OUT_FILE   a clipboard manager: owns CLIPBOARD_MANAGER and, asked
//       for SAVE_TARGETS, copies the clipboard's UTF8_STRING into OUT_FILE.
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

int manager(const std::string& ready, const std::string& out) {
  x::XConnection conn;
  const auto deadline = x::Clock::now() + std::chrono::seconds(5);
  const xcb_atom_t selection = conn.atom("CLIPBOARD_MANAGER", deadline);
  const xcb_atom_t save = conn.atom("SAVE_TARGETS", deadline);
  if (!conn.ok() || !selection) return 1;
  xcb_set_selection_owner(conn.raw(), conn.window(), selection, XCB_CURRENT_TIME);
  auto owner = conn.replyAs<xcb_get_selection_owner_reply_t>(xcb_get_selection_owner(conn.raw(), selection).sequence, deadline);
  if (!owner || owner->owner != conn.window()) return 1;
  std::ofstream(ready) << "ready\n";
  for (;;) {
    auto event = conn.nextEvent(x::Clock::now() + std::chrono::seconds(60));
    if (!event) return 1;
    if ((event->response_type & 0x7f) != XCB_SELECTION_REQUEST) continue;
    auto request = *reinterpret_cast<xcb_selection_request_event_t*>(event.get());
    bool ok = false;
    if (request.target == save) {
      x::SelectionReader reader;  // the clipboard's owner is still serving while it waits for us
      if (auto text = reader.read("UTF8_STRING")) {
        std::ofstream(out, std::ios::binary) << *text;
        ok = true;
      }
    }
    xcb_selection_notify_event_t notify{};
    notify.response_type = XCB_SELECTION_NOTIFY;
    notify.time = request.time;
    notify.requestor = request.requestor;
    notify.selection = request.selection;
    notify.target = request.target;
    notify.property = ok ? request.property : xcb_atom_t{XCB_ATOM_NONE};
    xcb_send_event(conn.raw(), 0, request.requestor, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&notify));
    xcb_flush(conn.raw());
  }
}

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
  if (mode == "manager" && argc == 4) return manager(argv[2], argv[3]);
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
