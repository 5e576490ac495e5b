// The bounded XCB connections and the shared one (see connection.h).
#include "connection.h"

#include <linux/sockios.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <xcb/xcbext.h>
#include <xcb/xinput.h>
#include <xcb/xtest.h>
// xcb's XKB header names a member `explicit`, a C++ keyword.
#define explicit explicit_
#include <xcb/xkb.h>
#undef explicit

#include <atomic>
#include <condition_variable>
#include <map>
#include <thread>

namespace platform::linuxdesk::x11 {

namespace {

// Milliseconds left until `deadline`, at least 0 (for poll()).
int msUntil(Deadline deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left <= 0 ? 0 : static_cast<int>(left > 1000000 ? 1000000 : left + 1);
}

// ---- connecting: one attempt at a time, on a thread of its own -------------------------

struct Attempt {
  std::string display;
  Clock::time_point started;
  bool done = false;
  xcb_connection_t* connection = nullptr;  // taken by the first caller after it is done
  int screen = 0;
};

struct Attempts {
  std::mutex mutex;
  std::condition_variable changed;
  std::shared_ptr<Attempt> current;
};

Attempts& attempts() {
  static Attempts* instance = new Attempts;  // the connecting thread may outlive statics
  return *instance;
}

void runAttempt(std::shared_ptr<Attempt> attempt) {
  int screen = 0;
  xcb_connection_t* c = xcb_connect(attempt->display.c_str(), &screen);
  Attempts& a = attempts();
  std::lock_guard lock(a.mutex);
  attempt->connection = c;
  attempt->screen = screen;
  attempt->done = true;
  a.changed.notify_all();
}

// A working connection to `display`, or null at the deadline or on a refusal.
xcb_connection_t* connectBounded(const std::string& display, Deadline deadline, int* screen) {
  Attempts& a = attempts();
  std::unique_lock lock(a.mutex);
  while (true) {
    if (a.current && a.current->done && (a.current->display != display || !a.current->connection)) {
      if (a.current->connection) xcb_disconnect(a.current->connection);
      a.current.reset();
    }
    if (!a.current) {
      a.current = std::make_shared<Attempt>();
      a.current->display = display;
      a.current->started = Clock::now();
      std::thread(runAttempt, a.current).detach();
    } else if (!a.current->done && Clock::now() - a.current->started > kRoundTripBound) {
      return nullptr;  // the server accepts but does not answer: no second wait for it
    }
    const std::shared_ptr<Attempt> mine = a.current;
    if (!a.changed.wait_until(lock, deadline, [&] { return mine->done; })) return nullptr;
    if (a.current != mine || !mine->connection) continue;  // another caller took it first
    xcb_connection_t* c = mine->connection;
    mine->connection = nullptr;
    a.current.reset();
    if (xcb_connection_has_error(c)) {
      xcb_disconnect(c);
      return nullptr;
    }
    *screen = mine->screen;
    return c;
  }
}

// ---- the watchdog: shuts a socket's reading side down at a deadline -------------------

class Watchdog {
 public:
  static Watchdog& shared() {
    static Watchdog* instance = new Watchdog;  // its thread lives as long as the process
    return *instance;
  }
  uint64_t arm(int fd, Deadline deadline) {
    std::lock_guard lock(mutex_);
    if (!thread_.joinable()) thread_ = std::thread([this] { run(); });
    const uint64_t id = ++next_;
    // The thread sleeps until the earliest deadline: woken only when this one comes first.
    const bool earliest = armed_.empty() || deadline < earliestLocked();
    armed_[id] = {deadline, fd};
    if (earliest) changed_.notify_all();
    return id;
  }
  void disarm(uint64_t id) {
    std::lock_guard lock(mutex_);
    armed_.erase(id);
  }

 private:
  struct Entry {
    Deadline deadline;
    int fd;
  };
  Deadline earliestLocked() const {
    Deadline first = Deadline::max();
    for (const auto& [id, entry] : armed_) first = std::min(first, entry.deadline);
    return first;
  }
  void run() {
    std::unique_lock lock(mutex_);
    while (true) {
      if (armed_.empty()) {
        changed_.wait(lock);
        continue;
      }
      const Deadline now = Clock::now();
      for (auto it = armed_.begin(); it != armed_.end();) {
        if (it->second.deadline <= now) {
          // Reading only: a wait inside libxcb ends, and the server, which sees no hang-up,
          // still reads and carries out what was written (connection.h).
          ::shutdown(it->second.fd, SHUT_RD);
          it = armed_.erase(it);
        } else {
          ++it;
        }
      }
      if (!armed_.empty()) changed_.wait_until(lock, earliestLocked());
    }
  }
  std::mutex mutex_;
  std::condition_variable changed_;
  std::map<uint64_t, Entry> armed_;
  uint64_t next_ = 0;
  std::thread thread_;
};

// Beyond a guard's deadline the waits of our own code have already given up; the socket is
// shut down only for a wait inside libxcb or another library that did not.
constexpr std::chrono::milliseconds kGuardGrace{100};

std::atomic<uint64_t> gSerial{0};

}  // namespace

std::unique_ptr<Connection> Connection::open(Deadline deadline) {
  return open(deadline, Options{{&xcb_test_id, &xcb_input_id, &xcb_xkb_id}, false});
}

std::unique_ptr<Connection> Connection::open(Deadline deadline, const Options& options) {
  const char* name = std::getenv("DISPLAY");
  if (!name || !*name) return nullptr;
  int screenNumber = 0;
  xcb_connection_t* c = connectBounded(name, deadline, &screenNumber);
  if (!c) return nullptr;
  std::unique_ptr<Connection> conn(new Connection);
  conn->c_ = c;
  conn->fd_ = xcb_get_file_descriptor(c);
  conn->serial_ = ++gSerial;
  conn->outlivesMissedDeadlines_ = options.outlivesMissedDeadlines;
  Guard guard(*conn, deadline);
  xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(c));
  for (int i = 0; i < screenNumber && it.rem; ++i) xcb_screen_next(&it);
  if (!it.rem) return nullptr;
  conn->root_ = it.data->root;
  // The extensions' opcodes are asked for here, so no later request waits for them unbounded.
  for (xcb_extension_t* ext : options.extensions) xcb_prefetch_extension_data(c, ext);
  if (!conn->sync(deadline)) return nullptr;
  for (xcb_extension_t* ext : options.extensions) {
    const xcb_query_extension_reply_t* r = xcb_get_extension_data(c, ext);  // answered: no wait
    conn->extensions_[ext] = r && r->present ? std::optional(*r) : std::nullopt;
  }
  return conn;
}

Connection::~Connection() {
  if (c_) xcb_disconnect(c_);
}

int Connection::fd() const { return c_ ? xcb_get_file_descriptor(c_) : -1; }

bool Connection::ok() const { return c_ && !broken_ && !xcb_connection_has_error(c_); }

void Connection::breakOff() { broken_ = true; }

void* Connection::reply(unsigned int sequence, Deadline deadline, xcb_generic_error_t** error) {
  if (error) *error = nullptr;
  if (!ok()) return nullptr;
  xcb_flush(c_);
  while (true) {
    void* out = nullptr;
    xcb_generic_error_t* e = nullptr;
    bool answered = false;
    {
      // Once a reply's start has come, libxcb reads the rest of it without a bound (a server
      // stopped while writing a large reply would hold it for good): the guard ends that.
      Guard guard(*this, deadline);
      answered = xcb_poll_for_reply(c_, sequence, &out, &e) != 0;
    }
    if (answered) {
      if (error) *error = e;
      else std::free(e);
      return out;
    }
    if (xcb_connection_has_error(c_)) return nullptr;
    const int wait = msUntil(deadline);
    if (wait == 0) {
      xcb_discard_reply(c_, sequence);  // dropped if it ever comes
      if (!outlivesMissedDeadlines_) breakOff();
      return nullptr;
    }
    pollfd p{fd(), POLLIN, 0};
    ::poll(&p, 1, wait);
  }
}

bool Connection::sync(Deadline deadline) {
  if (!ok()) return false;
  return replyAs<xcb_get_input_focus_reply_t>(xcb_get_input_focus(c_).sequence, deadline) != nullptr;
}

bool Connection::lost() const { return !c_ || xcb_connection_has_error(c_); }

int Connection::unread() const {
  int bytes = 0;
  return fd_ >= 0 && ::ioctl(fd_, SIOCOUTQ, &bytes) == 0 ? bytes : 0;
}

void Connection::retire(Deadline deadline) {
  if (lost()) return;
  // Answered only once the server has carried out every request written before it.
  retiredAt_ = xcb_get_input_focus(c_).sequence;
  Guard guard(*this, deadline);
  xcb_flush(c_);
}

bool Connection::caughtUp() {
  if (lost() || !retiredAt_) return unread() == 0;
  void* out = nullptr;
  xcb_generic_error_t* e = nullptr;
  const bool answered = xcb_poll_for_reply(c_, *retiredAt_, &out, &e);
  std::free(out);
  std::free(e);
  while (pollEvent()) {
  }  // its events go unread
  return answered || (lost() && unread() == 0);
}

bool Connection::send() {
  if (lost()) return false;
  return xcb_flush(c_) > 0;
}

XPtr<xcb_generic_error_t> Connection::errorOf(xcb_void_cookie_t cookie) {
  if (!ok()) return nullptr;
  void* out = nullptr;
  xcb_generic_error_t* e = nullptr;
  // After a sync the answer is in: this does not wait.
  if (!xcb_poll_for_reply(c_, cookie.sequence, &out, &e)) return nullptr;
  std::free(out);
  return XPtr<xcb_generic_error_t>(e);
}

XPtr<xcb_generic_event_t> Connection::pollEvent() {
  if (!c_ || xcb_connection_has_error(c_)) return nullptr;
  return XPtr<xcb_generic_event_t>(xcb_poll_for_event(c_));
}

XPtr<xcb_generic_event_t> Connection::waitEvent(Deadline deadline) {
  if (!c_ || xcb_connection_has_error(c_)) return nullptr;
  xcb_flush(c_);
  while (true) {
    if (auto* event = xcb_poll_for_event(c_)) return XPtr<xcb_generic_event_t>(event);
    if (xcb_connection_has_error(c_)) return nullptr;
    const int wait = msUntil(deadline);
    if (wait == 0) return nullptr;
    pollfd p{fd(), POLLIN, 0};
    ::poll(&p, 1, wait);
  }
}

void Connection::drainEvents() {
  while (auto event = pollEvent()) {
    if (handler_) handler_(*event);
  }
}

std::optional<xcb_query_extension_reply_t> Connection::extension(xcb_extension_t* id) const {
  auto found = extensions_.find(id);
  return found == extensions_.end() ? std::nullopt : found->second;
}

xcb_atom_t Connection::atom(std::string_view name, Deadline deadline) {
  std::string key(name);
  if (auto found = atoms_.find(key); found != atoms_.end()) return found->second;
  if (!ok()) return XCB_ATOM_NONE;
  auto cookie = xcb_intern_atom(c_, 0, static_cast<uint16_t>(name.size()), name.data());
  auto r = replyAs<xcb_intern_atom_reply_t>(cookie.sequence, deadline);
  if (!r) return XCB_ATOM_NONE;
  atoms_.emplace(std::move(key), r->atom);
  return r->atom;
}

std::string Connection::atomName(xcb_atom_t atom, Deadline deadline) {
  if (!ok() || atom == XCB_ATOM_NONE) return {};
  auto r = replyAs<xcb_get_atom_name_reply_t>(xcb_get_atom_name(c_, atom).sequence, deadline);
  if (!r) return {};
  return std::string(xcb_get_atom_name_name(r.get()), xcb_get_atom_name_name_length(r.get()));
}

void Connection::blocking(Deadline deadline, const std::function<void()>& call) {
  if (!ok()) return;
  {
    Guard guard(*this, deadline);
    call();
  }
  if (xcb_connection_has_error(c_)) breakOff();
}

Guard::Guard(Connection& c, Deadline deadline)
    : id_(c.raw() ? Watchdog::shared().arm(c.fd(), deadline + kGuardGrace) : 0) {}

Guard::~Guard() {
  if (id_) Watchdog::shared().disarm(id_);
}

// ---- the shared connection -----------------------------------------------------------

namespace {
// One user at a time: a gate waited for until the caller's deadline (a condition variable,
// which every thread checker follows, rather than a timed mutex).
struct Shared {
  std::mutex mutex;
  std::condition_variable opened;
  bool busy = false;
  std::unique_ptr<Connection> connection;  // used by the gate's holder only
  // Broken connections kept open (by the gate's holder) until the server has read them:
  // see connection.h.
  std::vector<std::unique_ptr<Connection>> retired;
};

// At most this many broken connections are kept (about one per stop of the server, as no new
// one opens while it is stopped); beyond it the oldest is closed.
constexpr std::size_t kRetiredKept = 4;
Shared& shared() {
  static Shared* instance = new Shared;  // leases may outlive statics
  return *instance;
}
}  // namespace

Lease::Lease(Deadline deadline) : deadline_(deadline) {
  Shared& s = shared();
  {
    std::unique_lock lock(s.mutex);
    if (!s.opened.wait_until(lock, deadline, [&] { return !s.busy; })) return;
    s.busy = true;
  }
  held_ = true;
  // A retired connection is closed once the server has answered its last request (it has
  // carried out everything written before), or, its socket lost, has read every byte.
  std::erase_if(s.retired, [](const std::unique_ptr<Connection>& c) { return c->caughtUp(); });
  if (s.connection && !s.connection->ok()) {
    s.connection->retire(deadline);
    if (s.connection->caughtUp()) {
      s.connection.reset();
    } else {
      s.retired.push_back(std::move(s.connection));
      if (s.retired.size() > kRetiredKept) s.retired.erase(s.retired.begin());
    }
  }
  if (!s.connection) s.connection = Connection::open(deadline);
  connection_ = s.connection.get();
  if (connection_) guard_.emplace(*connection_, deadline);
}

Lease::~Lease() {
  if (connection_) connection_->drainEvents();
  guard_.reset();
  if (!held_) return;
  Shared& s = shared();
  {
    std::lock_guard lock(s.mutex);
    s.busy = false;
  }
  s.opened.notify_one();
}

xcb_window_t createInputOnlyWindow(Connection& c, uint32_t eventMask) {
  if (!c.ok()) return 0;
  const xcb_window_t window = xcb_generate_id(c.raw());
  if (window == static_cast<xcb_window_t>(-1)) return 0;  // no ids left, or the connection broke
  xcb_create_window(c.raw(), XCB_COPY_FROM_PARENT, window, c.root(), 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                    XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, &eventMask);
  xcb_flush(c.raw());
  return window;
}

// ---- properties ------------------------------------------------------------------------

XPtr<xcb_get_property_reply_t> property(Connection& c, xcb_window_t window, xcb_atom_t name, xcb_atom_t type,
                                        Deadline deadline, uint32_t maxLongs) {
  if (name == XCB_ATOM_NONE || !c.ok()) return nullptr;
  auto cookie = xcb_get_property(c.raw(), 0, window, name, type, 0, maxLongs);
  auto r = c.replyAs<xcb_get_property_reply_t>(cookie.sequence, deadline);
  if (!r || r->type == XCB_ATOM_NONE || (type != XCB_GET_PROPERTY_TYPE_ANY && r->type != type)) return nullptr;
  return r;
}

std::vector<xcb_window_t> windowListProperty(Connection& c, xcb_window_t window, const char* name, Deadline deadline) {
  auto r = property(c, window, c.atom(name, deadline), XCB_ATOM_WINDOW, deadline);
  if (!r || r->format != 32) return {};
  const auto* values = static_cast<const xcb_window_t*>(xcb_get_property_value(r.get()));
  return std::vector<xcb_window_t>(values, values + xcb_get_property_value_length(r.get()) / 4);
}

std::optional<xcb_window_t> windowProperty(Connection& c, xcb_window_t window, const char* name, Deadline deadline) {
  auto windows = windowListProperty(c, window, name, deadline);
  if (windows.empty() || windows[0] == XCB_WINDOW_NONE) return std::nullopt;
  return windows[0];
}

std::optional<uint32_t> cardinalProperty(Connection& c, xcb_window_t window, const char* name, Deadline deadline) {
  auto r = property(c, window, c.atom(name, deadline), XCB_ATOM_CARDINAL, deadline);
  if (!r || r->format != 32 || xcb_get_property_value_length(r.get()) < 4) return std::nullopt;
  return *static_cast<const uint32_t*>(xcb_get_property_value(r.get()));
}

namespace {
std::optional<std::string> bytesOf(const XPtr<xcb_get_property_reply_t>& r) {
  if (!r || r->format != 8) return std::nullopt;
  const char* bytes = static_cast<const char*>(xcb_get_property_value(r.get()));
  return std::string(bytes, bytes + xcb_get_property_value_length(r.get()));
}
}  // namespace

std::optional<std::string> utf8Property(Connection& c, xcb_window_t window, const char* name, Deadline deadline) {
  auto r = property(c, window, c.atom(name, deadline), c.atom("UTF8_STRING", deadline), deadline);
  auto bytes = bytesOf(r);
  if (!bytes || bytes->empty()) return std::nullopt;
  return bytes;
}

std::optional<std::pair<std::string, std::string>> wmClass(Connection& c, xcb_window_t window, Deadline deadline) {
  auto bytes = bytesOf(property(c, window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, deadline));
  if (!bytes) return std::nullopt;
  // "instance\0class\0"
  const size_t nul = bytes->find('\0');
  std::string instance = bytes->substr(0, nul);
  std::string klass;
  if (nul != std::string::npos) {
    klass = bytes->substr(nul + 1);
    if (const size_t end = klass.find('\0'); end != std::string::npos) klass.resize(end);
  }
  return std::pair{std::move(instance), std::move(klass)};
}

std::optional<std::string> windowTitle(Connection& c, xcb_window_t window, Deadline deadline) {
  if (auto title = utf8Property(c, window, "_NET_WM_NAME", deadline)) return title;
  auto latin1 = bytesOf(property(c, window, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, deadline));
  if (!latin1) return std::nullopt;
  // STRING is ISO Latin-1.
  std::string utf8;
  for (unsigned char ch : *latin1) {
    if (ch < 0x80) {
      utf8 += static_cast<char>(ch);
    } else {
      utf8 += static_cast<char>(0xC0 | (ch >> 6));
      utf8 += static_cast<char>(0x80 | (ch & 0x3F));
    }
  }
  return utf8;
}

std::optional<xcb_window_t> activeWindow(Connection& c, Deadline deadline) {
  return windowProperty(c, c.root(), "_NET_ACTIVE_WINDOW", deadline);
}

}  // namespace platform::linuxdesk::x11
