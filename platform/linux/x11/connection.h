// The X11 backend's X client stack: XCB connections with a deadline on every wait, the one
// connection the posting, the window list and the keymap share, and the X properties they
// read. The keyboard tap and the clipboard (x11clip/) open connections of their own here,
// with the same bounds. Nothing process-wide is installed (no error handlers, no exit on a
// lost server): protocol errors are answers of the request that caused them, a lost server
// is a broken connection.
//
// Bounds. Every wait on the server ends at a deadline its caller gives:
//   - connecting: xcb_connect runs on a thread of its own; the caller waits for it until
//     its deadline and then gives up, leaving the attempt to finish in the background (a
//     later caller takes its connection). While an attempt has been waiting longer than
//     kRoundTripBound (a server that accepts but does not answer), callers fail at once
//     instead of waiting again. At most one attempt is in flight per process.
//   - replies and events: the socket is polled until the deadline (reply, sync).
//   - waits inside libraries: libxcb itself reads the rest of a reply or event whose start
//     has come without a bound, and libxkbcommon-x11 waits for its replies; a Guard (every
//     lease holds one) shuts the reading side of the connection's socket down shortly after
//     its deadline, which ends such a wait with a broken connection.
// A connection that missed a deadline or lost its server is broken (`ok()` false); the
// shared connection is then replaced at the next lease. The broken one is not closed then
// but kept, unused, until the server has answered one last request on it (or, when its
// socket was lost, has read every byte written): an X server closes a client whose socket
// hung up while the server was stopped without carrying out the requests it had not read
// yet, and among them may be the release of a key pressed before. (So the watchdog shuts
// down the reading side only: the server sees no hang-up.) At most four are kept.
// A connection opened to keep what it holds on the server (the clipboard's selection) is
// broken by a lost server only: a missed deadline drops the late reply when it comes, and
// the connection goes on.
#pragma once

#include <xcb/xcb.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace platform::linuxdesk::x11 {

using Clock = std::chrono::steady_clock;
using Deadline = Clock::time_point;

// How long one use of the X server (an export's requests together) may wait for answers.
// A server that answers at all answers in microseconds; this bound is for one that stopped.
inline constexpr std::chrono::milliseconds kRoundTripBound{1000};

inline Deadline deadlineIn(std::chrono::milliseconds bound) { return Clock::now() + bound; }
inline Deadline defaultDeadline() { return deadlineIn(kRoundTripBound); }

struct FreeDeleter {
  void operator()(void* p) const { std::free(p); }
};
template <typename T>
using XPtr = std::unique_ptr<T, FreeDeleter>;

class Connection {
 public:
  struct Options {
    // The extensions learned at open (the reply of each is in before open returns).
    std::vector<xcb_extension_t*> extensions;
    // False: a missed deadline breaks the connection. True: it only drops the late reply.
    bool outlivesMissedDeadlines = false;
  };
  // Connects to $DISPLAY within `deadline` and learns the extensions the backend uses
  // (XTEST, XInputExtension, XKEYBOARD). Null when DISPLAY is unset, the server refuses, or
  // it does not answer in time.
  static std::unique_ptr<Connection> open(Deadline deadline);
  // The same with other extensions and another answer to a missed deadline.
  static std::unique_ptr<Connection> open(Deadline deadline, const Options& options);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  xcb_connection_t* raw() const { return c_; }
  xcb_window_t root() const { return root_; }
  int fd() const;
  // False once the server is lost or a wait ran out.
  bool ok() const;
  // Marks the connection broken (its answers can no longer be trusted to come).
  void breakOff();
  // The connection is lost (the server closed it, or the watchdog shut it down).
  bool lost() const;
  // Bytes written to the socket that the server has not read yet.
  int unread() const;
  // For a broken connection: asks for one more answer (when not lost), which comes once
  // the server has carried out everything written before; `caughtUp` (never waits) is true
  // once it has come, or, the connection lost, once the server has read every byte.
  void retire(Deadline deadline);
  bool caughtUp();

  // The reply of request `sequence`, waiting until `deadline`; none on an error (returned
  // through `error` when asked) or when the deadline passes (the connection is then broken,
  // unless it outlives missed deadlines).
  void* reply(unsigned int sequence, Deadline deadline, xcb_generic_error_t** error = nullptr);
  template <typename R>
  XPtr<R> replyAs(unsigned int sequence, Deadline deadline, xcb_generic_error_t** error = nullptr) {
    return XPtr<R>(static_cast<R*>(reply(sequence, deadline, error)));
  }
  // One round trip: every request sent before has been answered. False on a timeout or loss.
  bool sync(Deadline deadline);
  // Writes the requests still buffered to the socket, also on a connection that missed a
  // deadline: a stopped server reads them, after those written before, once it continues.
  // False when the socket is lost. A full socket is waited for under the lease's guard.
  bool send();
  // After a sync: the error of a checked request, if it had one.
  XPtr<xcb_generic_error_t> errorOf(xcb_void_cookie_t cookie);

  // An event already read, if any (never waits).
  XPtr<xcb_generic_event_t> pollEvent();
  // The next event (or error of a request nobody checked), waiting until `deadline`; none
  // at the deadline or once the server is lost. An event that does not come is no missed
  // reply: the connection stays as it is.
  XPtr<xcb_generic_event_t> waitEvent(Deadline deadline);
  // Events (and errors of requests nobody checked) that arrive on the shared connection
  // go to its handler (the keymap's notifications) when a lease ends; others are dropped.
  void setEventHandler(std::function<void(const xcb_generic_event_t&)> handler) { handler_ = std::move(handler); }
  void drainEvents();

  // The major opcode and first event of an extension the connection learned at open; none
  // when the server lacks it.
  std::optional<xcb_query_extension_reply_t> extension(xcb_extension_t* id) const;

  // The atom of a name, interned once per connection; XCB_ATOM_NONE on failure.
  xcb_atom_t atom(std::string_view name, Deadline deadline);
  // The name of an atom; empty on failure.
  std::string atomName(xcb_atom_t atom, Deadline deadline);

  // Runs `call`, which may block on this connection without a bound of its own, under a
  // Guard: past the deadline the socket's reading side is shut down, which ends the wait.
  void blocking(Deadline deadline, const std::function<void()>& call);

  // A counter that differs between connections of the process: state kept per connection
  // (the keymap's) knows when it must be set up again.
  uint64_t serial() const { return serial_; }

 private:
  Connection() = default;
  xcb_connection_t* c_ = nullptr;
  int fd_ = -1;  // the socket, also once xcb no longer answers for it
  xcb_window_t root_ = 0;
  uint64_t serial_ = 0;
  bool broken_ = false;
  bool outlivesMissedDeadlines_ = false;
  std::optional<unsigned int> retiredAt_;
  std::function<void(const xcb_generic_event_t&)> handler_;
  std::unordered_map<std::string, xcb_atom_t> atoms_;
  std::unordered_map<xcb_extension_t*, std::optional<xcb_query_extension_reply_t>> extensions_;
};

// While it lives, the reading side of the connection's socket is shut down 100 ms after
// `deadline` (a wait inside libxcb that has not ended by then never will on its own).
class Guard {
 public:
  Guard(Connection& c, Deadline deadline);
  ~Guard();
  Guard(const Guard&) = delete;
  Guard& operator=(const Guard&) = delete;

 private:
  uint64_t id_;
};

// Exclusive use of the process's shared connection (posting, the window list, the keymap)
// until a deadline. Waiting for another user of the connection counts against the deadline
// too. False when there is no connection to use: no DISPLAY, a refused or silent server.
class Lease {
 public:
  explicit Lease(Deadline deadline = defaultDeadline());
  ~Lease();
  Lease(const Lease&) = delete;
  Lease& operator=(const Lease&) = delete;

  explicit operator bool() const { return connection_ != nullptr; }
  Connection* operator->() const { return connection_; }
  Connection& connection() const { return *connection_; }
  Deadline deadline() const { return deadline_; }

 private:
  bool held_ = false;  // the shared connection's gate is ours
  Connection* connection_ = nullptr;
  Deadline deadline_;
  std::optional<Guard> guard_;
};

// A 1x1 InputOnly window of the connection's own on the root, selecting `eventMask` (a
// requestor's or owner's window for selections); 0 when the connection is broken. Not
// waited for: the server creates it before it takes the next request.
xcb_window_t createInputOnlyWindow(Connection& c, uint32_t eventMask);

// Properties of a window, each one bounded round trip; none when absent, of another type,
// or the window is gone.
XPtr<xcb_get_property_reply_t> property(Connection& c, xcb_window_t window, xcb_atom_t name, xcb_atom_t type,
                                        Deadline deadline, uint32_t maxLongs = 1u << 20);
std::optional<xcb_window_t> windowProperty(Connection& c, xcb_window_t window, const char* name, Deadline deadline);
std::vector<xcb_window_t> windowListProperty(Connection& c, xcb_window_t window, const char* name, Deadline deadline);
std::optional<uint32_t> cardinalProperty(Connection& c, xcb_window_t window, const char* name, Deadline deadline);
std::optional<std::string> utf8Property(Connection& c, xcb_window_t window, const char* name, Deadline deadline);
// WM_CLASS as (instance, class).
std::optional<std::pair<std::string, std::string>> wmClass(Connection& c, xcb_window_t window, Deadline deadline);
// _NET_WM_NAME, else WM_NAME.
std::optional<std::string> windowTitle(Connection& c, xcb_window_t window, Deadline deadline);
// The window manager's active window (_NET_ACTIVE_WINDOW); none when none is active.
std::optional<xcb_window_t> activeWindow(Connection& c, Deadline deadline);

}  // namespace platform::linuxdesk::x11
