#include "xconn.h"

#include <poll.h>
#include <xcb/xcbext.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <set>
#include <string>
#include <thread>

namespace platform::linuxdesk::x11clip {

namespace {
// Milliseconds left until `deadline`, at least 0 (for poll()).
int msUntil(const Clock::time_point& deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left <= 0 ? 0 : static_cast<int>(left > 1000000 ? 1000000 : left);
}
// xcb_connect waits for the server's setup reply without a bound: it runs on a helper
// thread, and a caller whose deadline passes leaves it there (the helper then closes the
// connection it gets, if any). One abandoned helper per display at a time: with one
// pending, that server is taken as not answering and further connections to it fail at once.
struct PendingConnect {
  std::mutex mutex;
  std::condition_variable done;
  bool finished = false;
  bool abandoned = false;
  xcb_connection_t* connection = nullptr;
  int screen = 0;
};
// The displays whose server has an abandoned connection pending.
std::mutex pendingMutex;
std::set<std::string>& pendingDisplays() {
  static std::set<std::string> displays;
  return displays;
}
bool isPending(const std::string& display) {
  std::lock_guard lock(pendingMutex);
  return pendingDisplays().count(display) != 0;
}
void setPending(const std::string& display, bool pending) {
  std::lock_guard lock(pendingMutex);
  if (pending) pendingDisplays().insert(display);
  else pendingDisplays().erase(display);
}

xcb_connection_t* connectBounded(const std::string& display, int* screen, const Clock::time_point& deadline) {
  if (isPending(display)) return nullptr;
  auto pending = std::make_shared<PendingConnect>();
  try {
    std::thread([pending, display] {
      int number = 0;
      xcb_connection_t* c = xcb_connect(display.c_str(), &number);
      std::lock_guard lock(pending->mutex);
      if (pending->abandoned) {
        xcb_disconnect(c);
        setPending(display, false);
        return;
      }
      pending->connection = c;
      pending->screen = number;
      pending->finished = true;
      pending->done.notify_all();
    }).detach();
  } catch (const std::system_error&) {
    return nullptr;
  }
  std::unique_lock lock(pending->mutex);
  if (!pending->done.wait_until(lock, deadline, [&] { return pending->finished; })) {
    pending->abandoned = true;
    setPending(display, true);
    return nullptr;
  }
  *screen = pending->screen;
  return pending->connection;
}
}  // namespace

XConnection::XConnection() : XConnection(Clock::now() + kConnectLimit) {}

XConnection::XConnection(Clock::time_point deadline) {
  const char* display = std::getenv("DISPLAY");
  if (!display || !*display) return;
  int screenNumber = 0;
  c_ = connectBounded(display, &screenNumber, deadline);
  if (!c_ || xcb_connection_has_error(c_)) return;
  xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(c_));
  for (int i = 0; i < screenNumber && it.rem; ++i) xcb_screen_next(&it);
  if (!it.rem) return;
  root_ = it.data->root;
  window_ = xcb_generate_id(c_);
  const uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
  xcb_create_window(c_, XCB_COPY_FROM_PARENT, window_, root_, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                    XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, &mask);
  xcb_flush(c_);
}

XConnection::~XConnection() {
  if (c_) xcb_disconnect(c_);
}

bool XConnection::ok() const { return c_ && !xcb_connection_has_error(c_) && window_ != 0; }

int XConnection::fd() const { return c_ ? xcb_get_file_descriptor(c_) : -1; }

void* XConnection::reply(unsigned int sequence, const Clock::time_point& deadline) {
  if (!ok()) return nullptr;
  xcb_flush(c_);
  for (;;) {
    void* out = nullptr;
    xcb_generic_error_t* error = nullptr;
    // Check XCB's queue before polling: a reply already read from the socket would not make the
    // descriptor readable again. An X error also completes the request, with `out` left null.
    if (xcb_poll_for_reply(c_, sequence, &out, &error)) {
      std::free(error);
      return out;
    }
    if (xcb_connection_has_error(c_)) return nullptr;
    const int wait = msUntil(deadline);
    if (wait == 0) {
      // Late replies are dropped when they come.
      xcb_discard_reply(c_, sequence);
      return nullptr;
    }
    pollfd p{fd(), POLLIN, 0};
    ::poll(&p, 1, wait);
  }
}

XPtr<xcb_generic_event_t> XConnection::nextEvent(const Clock::time_point& deadline) {
  if (!ok()) return nullptr;
  xcb_flush(c_);
  for (;;) {
    if (auto* event = xcb_poll_for_event(c_)) return XPtr<xcb_generic_event_t>(event);
    if (xcb_connection_has_error(c_)) return nullptr;
    const int wait = msUntil(deadline);
    if (wait == 0) return nullptr;
    pollfd p{fd(), POLLIN, 0};
    ::poll(&p, 1, wait);
  }
}

xcb_atom_t XConnection::atom(const std::string& name, const Clock::time_point& deadline) {
  // Only successful lookups are cached, so a name that timed out is asked for again next time.
  if (auto found = atoms_.find(name); found != atoms_.end()) return found->second;
  if (!ok()) return XCB_ATOM_NONE;
  auto cookie = xcb_intern_atom(c_, 0, static_cast<uint16_t>(name.size()), name.data());
  auto r = replyAs<xcb_intern_atom_reply_t>(cookie.sequence, deadline);
  if (!r) return XCB_ATOM_NONE;
  atoms_.emplace(name, r->atom);
  return r->atom;
}

std::string XConnection::atomName(xcb_atom_t atom, const Clock::time_point& deadline) {
  if (!ok() || atom == XCB_ATOM_NONE) return {};
  auto cookie = xcb_get_atom_name(c_, atom);
  auto r = replyAs<xcb_get_atom_name_reply_t>(cookie.sequence, deadline);
  if (!r) return {};
  return std::string(xcb_get_atom_name_name(r.get()), xcb_get_atom_name_name_length(r.get()));
}

}  // namespace platform::linuxdesk::x11clip
