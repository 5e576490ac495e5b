#include "remote_desktop.h"

#include "seat_keyboard.h"

#include "common/bounded_bus.h"
#include "wayland/common/mime_types.h"

#include <gio/gunixfdlist.h>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <condition_variable>
#include <map>
#include <string_view>
#include <thread>

namespace platform::linuxdesk::mutter {

namespace {

constexpr const char* kPath = "/org/gnome/Mutter/RemoteDesktop";
constexpr const char* kInterface = "org.gnome.Mutter.RemoteDesktop";
constexpr const char* kSessionInterface = "org.gnome.Mutter.RemoteDesktop.Session";
using Clock = std::chrono::steady_clock;
constexpr guint32 kShiftL = 0xffe1;  // X keysym
constexpr std::chrono::milliseconds kSeatChangeLimit{500};

// mutter's clipboard manager keeps one type of each new selection, the first of these it
// finds (most preferred first).
constexpr std::array<std::string_view, 9> kManagerPreference{
    "text/plain;charset=utf-8", "text/plain", "image/svg+xml", "image/png", "image/webp",
    "image/jpeg",               "image/gif",  "image/bmp",     "image/tiff"};

// Errors after which the session cannot be trusted: no answer in time, or mutter (or its
// session) is gone.
bool sessionLost(const GError* error) {
  if (!error) return false;
  if (error->domain == G_IO_ERROR)
    return error->code == G_IO_ERROR_TIMED_OUT || error->code == G_IO_ERROR_CLOSED ||
           error->code == G_IO_ERROR_CANCELLED;
  if (error->domain == G_DBUS_ERROR)
    return error->code == G_DBUS_ERROR_SERVICE_UNKNOWN || error->code == G_DBUS_ERROR_NAME_HAS_NO_OWNER ||
           error->code == G_DBUS_ERROR_NO_REPLY || error->code == G_DBUS_ERROR_DISCONNECTED ||
           error->code == G_DBUS_ERROR_UNKNOWN_OBJECT || error->code == G_DBUS_ERROR_UNKNOWN_METHOD ||
           error->code == G_DBUS_ERROR_TIMEOUT;
  return false;
}

GVariant* mimeOptions(const std::vector<std::string>& mimes) {
  GVariantBuilder list;
  g_variant_builder_init(&list, G_VARIANT_TYPE("as"));
  for (const std::string& mime : mimes) g_variant_builder_add(&list, "s", mime.c_str());
  GVariantBuilder options;
  g_variant_builder_init(&options, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&options, "{sv}", "mime-types", g_variant_builder_end(&list));
  return g_variant_new("(@a{sv})", g_variant_builder_end(&options));
}

}  // namespace

std::string managerReadOf(const std::vector<std::string>& mimes) {
  for (std::string_view preferred : kManagerPreference)
    if (std::find(mimes.begin(), mimes.end(), preferred) != mimes.end()) return std::string(preferred);
  return {};
}

namespace {

// Whether mutter answers a ping within `limit`, on a connection of its own.
bool answers(std::chrono::milliseconds limit) {
  Deadline deadline(limit);
  auto bus = openBus(G_BUS_TYPE_SESSION, deadline, nullptr);
  if (!bus) return false;
  const bool answered =
      call(bus.get(), kBusName, kPath, "org.freedesktop.DBus.Peer", "Ping", nullptr, nullptr, deadline, nullptr) != nullptr;
  closeConnection(bus);
  return answered;
}

}  // namespace

bool offered() {
  Deadline deadline(kCallLimit);
  auto bus = openBus(G_BUS_TYPE_SESSION, deadline, nullptr);
  if (!bus) return false;
  VariantPtr reply = call(bus.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                          "NameHasOwner", g_variant_new("(s)", kBusName), G_VARIANT_TYPE("(b)"), deadline, nullptr);
  gboolean has = FALSE;
  if (reply) g_variant_get(reply.get(), "(b)", &has);
  closeConnection(bus);
  return has;
}

// One remote-desktop session and the private connection it lives on.
struct RemoteDesktop::Session : std::enable_shared_from_this<RemoteDesktop::Session> {
  Session(RemoteDesktop& owner, uint64_t number) : owner(owner), number(number) {}
  ~Session() {
    if (loop) {
      g_main_loop_quit(loop);
      if (thread.joinable()) {
        if (thread.get_id() == std::this_thread::get_id()) thread.detach();
        else thread.join();
      }
    }
    for (guint id : subscriptions) g_dbus_connection_signal_unsubscribe(bus.get(), id);
    if (closedHandler) g_signal_handler_disconnect(bus.get(), closedHandler);
    // Closing the connection ends the session: mutter releases its keys and selection.
    closeConnection(bus);
    if (loop) g_main_loop_unref(loop);
    if (context) g_main_context_unref(context);
  }

  bool start() {
    context = g_main_context_new();
    Deadline deadline(kStartLimit);
    // The connection and its subscriptions belong to the session's own context: their
    // signals are served on its thread, never on the host's default context.
    g_main_context_push_thread_default(context);
    bus = openBus(G_BUS_TYPE_SESSION, deadline, nullptr);
    if (bus) {
      closedHandler = g_signal_connect(bus.get(), "closed", G_CALLBACK(+[](GDBusConnection*, gboolean, GError*, gpointer self) {
                                          static_cast<Session*>(self)->dead = true;
                                        }),
                                        this);
      subscriptions.push_back(g_dbus_connection_signal_subscribe(
          bus.get(), "org.freedesktop.DBus", "org.freedesktop.DBus", "NameOwnerChanged", "/org/freedesktop/DBus",
          kBusName, G_DBUS_SIGNAL_FLAGS_NONE, &Session::onNameOwner, this, nullptr));
    }
    g_main_context_pop_thread_default(context);
    if (!bus) return false;
    VariantPtr created = call(bus.get(), kBusName, kPath, kInterface, "CreateSession", nullptr, G_VARIANT_TYPE("(o)"),
                              deadline, nullptr);
    if (!created) return false;
    const gchar* objectPath = nullptr;
    g_variant_get(created.get(), "(&o)", &objectPath);
    path = objectPath;
    g_main_context_push_thread_default(context);
    subscriptions.push_back(g_dbus_connection_signal_subscribe(bus.get(), kBusName, kSessionInterface, nullptr,
                                                               path.c_str(), nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
                                                               &Session::onSignal, this, nullptr));
    g_main_context_pop_thread_default(context);
    loop = g_main_loop_new(context, FALSE);
    thread = std::thread([context = context, loop = loop] {
      g_main_context_push_thread_default(context);
      g_main_loop_run(loop);
      g_main_context_pop_thread_default(context);
    });
    if (!call(bus.get(), kBusName, path.c_str(), kSessionInterface, "Start", nullptr, nullptr, deadline, nullptr))
      return false;
    GVariantBuilder empty;
    g_variant_builder_init(&empty, G_VARIANT_TYPE("a{sv}"));
    if (!call(bus.get(), kBusName, path.c_str(), kSessionInterface, "EnableClipboard",
              g_variant_new("(@a{sv})", g_variant_builder_end(&empty)), nullptr, deadline, nullptr))
      return false;
    // mutter makes the session's keyboard at its first key, and that key reaches nobody:
    // a Shift tap makes it, then the seat's clients are given it (waited for).
    for (int down : {1, 0})
      if (!call(bus.get(), kBusName, path.c_str(), kSessionInterface, "NotifyKeyboardKeysym",
                g_variant_new("(ub)", kShiftL, down ? TRUE : FALSE), nullptr, deadline, nullptr))
        return false;
    waitForSeatKeyboard(std::chrono::milliseconds(deadline.remainingMs()));
    return true;
  }

  // A session method within kCallLimit; a lost session is marked dead.
  VariantPtr invoke(const char* method, GVariant* parameters, const GVariantType* reply = nullptr,
                    GUnixFDList** fds = nullptr, bool* busy = nullptr) {
    if (dead) {
      if (parameters) g_variant_unref(g_variant_ref_sink(parameters));
      return nullptr;
    }
    GError* raw = nullptr;
    GVariant* answer = g_dbus_connection_call_with_unix_fd_list_sync(
        bus.get(), kBusName, path.c_str(), kSessionInterface, method, parameters, reply, G_DBUS_CALL_FLAGS_NO_AUTO_START,
        static_cast<int>(kCallLimit.count()), nullptr, fds, nullptr, &raw);
    ErrorPtr error(raw);
    if (!answer && sessionLost(error.get())) dead = true;
    if (busy) *busy = g_error_matches(error.get(), G_DBUS_ERROR, G_DBUS_ERROR_LIMITS_EXCEEDED);
    return VariantPtr(answer);
  }

  // Whether mutter has ended this dropped session: its Stop went on this connection after
  // the session's last requests, so mutter's answer to a ping here comes after the end.
  // Gone when mutter (or the bus) is gone, and the session with it.
  enum class End { Seen, Pending, Gone };
  End ended(std::chrono::milliseconds limit) {
    GError* raw = nullptr;
    GVariant* answer = g_dbus_connection_call_sync(bus.get(), kBusName, kPath, "org.freedesktop.DBus.Peer", "Ping",
                                                   nullptr, nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START,
                                                   static_cast<int>(limit.count()), nullptr, &raw);
    ErrorPtr error(raw);
    if (answer) {
      g_variant_unref(answer);
      return End::Seen;
    }
    const bool noAnswer = g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_TIMED_OUT) ||
                          g_error_matches(error.get(), G_DBUS_ERROR, G_DBUS_ERROR_NO_REPLY) ||
                          g_error_matches(error.get(), G_DBUS_ERROR, G_DBUS_ERROR_TIMEOUT);
    return noAnswer ? End::Pending : End::Gone;
  }

  // Waits (bounded) until the signals that came before mutter's answer to a ping are served.
  void settle() {
    Deadline deadline(kCallLimit);
    if (!call(bus.get(), kBusName, kPath, "org.freedesktop.DBus.Peer", "Ping", nullptr, nullptr, deadline, nullptr))
      return;
    struct Wait {
      std::mutex mutex;
      std::condition_variable done;
      bool served = false;
    };
    auto wait = std::make_shared<Wait>();
    auto* held = new std::shared_ptr<Wait>(wait);
    g_main_context_invoke_full(
        context, G_PRIORITY_DEFAULT,
        +[](gpointer data) -> gboolean {
          auto& w = *static_cast<std::shared_ptr<Wait>*>(data);
          std::lock_guard lock(w->mutex);
          w->served = true;
          w->done.notify_all();
          return G_SOURCE_REMOVE;
        },
        held, +[](gpointer data) { delete static_cast<std::shared_ptr<Wait>*>(data); });
    std::unique_lock lock(wait->mutex);
    wait->done.wait_for(lock, kCallLimit, [&] { return wait->served; });
  }

  static void onNameOwner(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters,
                          gpointer data) {
    const gchar *name = nullptr, *before = nullptr, *after = nullptr;
    g_variant_get(parameters, "(&s&s&s)", &name, &before, &after);
    if (after && !*after) static_cast<Session*>(data)->dead = true;  // mutter went away
  }

  static void onSignal(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* member,
                       GVariant* parameters, gpointer data) {
    auto* self = static_cast<Session*>(data);
    const std::string_view name(member);
    if (name == "Closed") self->dead = true;
    else if (name == "SelectionOwnerChanged" && g_variant_is_of_type(parameters, G_VARIANT_TYPE("(a{sv})")))
      self->ownerChanged(parameters);
    else if (name == "SelectionTransfer" && g_variant_is_of_type(parameters, G_VARIANT_TYPE("(su)")))
      self->transfer(parameters);
  }

  void ownerChanged(GVariant* parameters) {
    VariantPtr options(g_variant_get_child_value(parameters, 0));
    gboolean isOwner = FALSE;
    g_variant_lookup(options.get(), "session-is-owner", "b", &isOwner);
    std::vector<std::string> mimes;
    // mutter 43 sends the list inside a tuple; an "as" is taken as well.
    VariantPtr list{g_variant_lookup_value(options.get(), "mime-types", nullptr)};
    if (list && g_variant_is_of_type(list.get(), G_VARIANT_TYPE("(as)"))) list.reset(g_variant_get_child_value(list.get(), 0));
    if (list && g_variant_is_of_type(list.get(), G_VARIANT_TYPE("as"))) {
      GVariantIter it;
      g_variant_iter_init(&it, list.get());
      const gchar* mime = nullptr;
      while (g_variant_iter_next(&it, "&s", &mime)) {
        const std::string m(mime);
        if (mimes.size() < wayland::kMimeCountLimit && wayland::isUsableMime(m) &&
            std::find(mimes.begin(), mimes.end(), m) == mimes.end())
          mimes.push_back(m);
      }
    }
    owner.changes_.fetch_add(1);
    std::lock_guard lock(mutex);
    if (isOwner) {
      if (pendingOwns > 0) --pendingOwns;
      return;
    }
    // Another owner's selection announced before one of ours took effect is already past.
    if (pendingOwns > 0) return;
    ours.reset();
    served.clear();
    managerRead.clear();
    other = std::move(mimes);
    ++selection;
  }

  void transfer(GVariant* parameters) {
    const gchar* mime = nullptr;
    guint32 serial = 0;
    g_variant_get(parameters, "(&su)", &mime, &serial);
    std::shared_ptr<const std::string> bytes;
    bool counted = false;
    {
      std::lock_guard lock(mutex);
      auto it = served.find(mime);
      if (it != served.end()) {
        const auto& [type, data] = it->second;
        const bool managers = !managerRead.empty() && managerRead == mime;
        if (managers) managerRead.clear();
        counted = !managers && type != wayland::kTransientType;
        bytes = type == wayland::kTransientType
                    ? std::make_shared<const std::string>(wayland::servedBytes(type, *data))
                    : data;
      }
    }
    if (!bytes) {
      g_dbus_connection_call(bus.get(), kBusName, path.c_str(), kSessionInterface, "SelectionWriteDone",
                             g_variant_new("(ub)", serial, FALSE), nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START,
                             static_cast<int>(kCallLimit.count()), nullptr, nullptr, nullptr);
      return;
    }
    // The writer holds the session; its last reference never goes on this thread, which
    // the session's end joins.
    auto self = weak_from_this().lock();
    if (!self) return;
    std::thread([self, serial, bytes, counted] {
      // A read counts once its bytes are written: the paste transaction restores the user's
      // clipboard right after a read, and a selection mutter replaces while a transfer is
      // still being set up ends that transfer with nothing delivered.
      if (self->write(serial, *bytes) && counted) self->owner.served_.fetch_add(1);
    }).detach();
  }

  // Serves one transfer: SelectionWrite's pipe takes the bytes as the reader reads them.
  // True when every byte was written.
  bool write(guint32 serial, const std::string& bytes) {
    GUnixFDList* fds = nullptr;
    VariantPtr reply = invoke("SelectionWrite", g_variant_new("(u)", serial), G_VARIANT_TYPE("(h)"), &fds);
    GObjectPtr<GUnixFDList> list(fds);
    int fd = -1;
    if (reply && list) {
      gint32 index = -1;
      g_variant_get(reply.get(), "(h)", &index);
      fd = g_unix_fd_list_get(list.get(), index, nullptr);
    }
    if (fd < 0) return false;
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    std::size_t written = 0;
    auto lastProgress = Clock::now();
    bool ok = true;
    while (written < bytes.size()) {
      const ssize_t n = ::write(fd, bytes.data() + written, std::min<std::size_t>(64 * 1024, bytes.size() - written));
      if (n > 0) {
        written += static_cast<std::size_t>(n);
        lastProgress = Clock::now();
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && errno != EAGAIN) {
        ok = false;
        break;
      }
      const auto left = kStaleTransferLimit - (Clock::now() - lastProgress);
      if (left <= Clock::duration::zero() || dead) {
        ok = false;
        break;
      }
      pollfd out{fd, POLLOUT, 0};
      ::poll(&out, 1, static_cast<int>(std::min<long long>(
                          100, std::chrono::duration_cast<std::chrono::milliseconds>(left).count() + 1)));
    }
    ::close(fd);
    invoke("SelectionWriteDone", g_variant_new("(ub)", serial, ok ? TRUE : FALSE));
    return ok;
  }

  RemoteDesktop& owner;
  const uint64_t number;
  GMainContext* context = nullptr;
  GMainLoop* loop = nullptr;
  std::thread thread;
  GObjectPtr<GDBusConnection> bus;
  gulong closedHandler = 0;
  std::vector<guint> subscriptions;
  std::string path;
  std::atomic<bool> dead{false};
  bool stopSent = false;  // under the owner's mutex

  // The clipboard as this session knows it; under mutex.
  std::mutex mutex;
  std::optional<clip::Contents> ours;
  std::map<std::string, std::pair<std::string, std::shared_ptr<const std::string>>> served;  // MIME → type, bytes
  int pendingOwns = 0;      // our selections mutter has not announced yet
  std::string managerRead;  // the MIME type mutter's clipboard manager is still to read of ours
  std::vector<std::string> other;
  uint64_t selection = 0;
};

RemoteDesktop& RemoteDesktop::instance() {
  // Never destroyed: transfers may still be served while the process exits.
  static RemoteDesktop* desktop = new RemoteDesktop();
  return *desktop;
}

std::shared_ptr<RemoteDesktop::Session> RemoteDesktop::session() {
  std::lock_guard lock(mutex_);
  if (session_ && !session_->dead) return session_;
  // A dropped session is kept, with its connection, until mutter is seen to have ended it.
  if (session_ && session_->stopSent) ending_ = std::move(session_);
  session_.reset();
  // After a start that failed, a call first asks whether mutter answers at all, with a
  // short bound: a hung mutter costs that, not a whole start per key.
  const bool quick = std::chrono::steady_clock::now() < retryAfter_;
  bool answered = false;
  if (ending_) {
    switch (ending_->ended(quick ? kQuickLimit : kCallLimit)) {
      case Session::End::Pending:
        // mutter still does not answer: a start could not succeed either.
        if (!quick) retryAfter_ = std::chrono::steady_clock::now() + kRetryAfter;
        return nullptr;
      case Session::End::Seen: {
        // Its keyboard goes from the seat a moment later; a new keyboard made meanwhile
        // would lose its first keys with it. (With the user's own keyboard on the seat this
        // waits out its bound.)
        waitForNoSeatKeyboard(kSeatChangeLimit);
        answered = true;
        break;
      }
      case Session::End::Gone:
        break;
    }
    ending_.reset();
  }
  if (quick && !answered && !answers(kQuickLimit)) return nullptr;
  auto fresh = std::make_shared<Session>(*this, ++sessions_);
  if (!fresh->start()) {
    retryAfter_ = std::chrono::steady_clock::now() + kRetryAfter;
    return nullptr;
  }
  session_ = fresh;
  return fresh;
}

// The session is ended by a Stop on its own connection, after whatever it sent before, so
// mutter releases its keys (and takes back its selection) as soon as it answers again, even
// if no later call comes; the next call waits for that before it starts a new session.
void RemoteDesktop::drop(const std::shared_ptr<Session>& session) {
  if (!session) return;
  session->dead = true;
  std::lock_guard lock(mutex_);
  if (session_ != session || session->stopSent) return;
  g_dbus_connection_call(session->bus.get(), kBusName, session->path.c_str(), kSessionInterface, "Stop", nullptr,
                         nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START, -1, nullptr, nullptr, nullptr);
  session->stopSent = true;
}

bool RemoteDesktop::ready() { return session() != nullptr; }



uint64_t RemoteDesktop::sessionNumber() {
  auto s = session();
  return s ? s->number : 0;
}

bool RemoteDesktop::key(const char* method, uint32_t code, bool down) {
  auto s = session();
  if (!s) return false;
  if (s->invoke(method, g_variant_new("(ub)", code, down ? TRUE : FALSE))) return true;
  drop(s);  // its keys go with it
  return false;
}

bool RemoteDesktop::keycode(uint32_t code, bool down) { return key("NotifyKeyboardKeycode", code, down); }
bool RemoteDesktop::keysym(uint32_t sym, bool down) { return key("NotifyKeyboardKeysym", sym, down); }

std::optional<RemoteDesktop::Listing> RemoteDesktop::listing() {
  auto s = session();
  if (!s) return std::nullopt;
  s->settle();
  if (s->dead) return std::nullopt;
  std::lock_guard lock(s->mutex);
  Listing l;
  if (s->ours) l.ours = s->ours;
  else if (!s->other.empty()) {
    l.selection = s->selection;
    l.mimes = s->other;
  }
  return l;
}

int RemoteDesktop::read(uint64_t selection, const std::string& mime) {
  auto s = session();
  if (!s) return -1;
  // mutter serves one read of a session at a time, and closes the pipe of a finished read a
  // moment before it counts that read as done: a read asked for right after the previous
  // one's last byte is refused as "in parallel" ("Tried to read in parallel"). It is asked
  // again until mutter takes it, within kCallLimit.
  const auto giveUp = Clock::now() + kCallLimit;
  auto pause = std::chrono::milliseconds(1);
  VariantPtr reply;
  GObjectPtr<GUnixFDList> list;
  for (;;) {
    {
      std::lock_guard lock(s->mutex);
      if (s->ours || s->selection != selection) return -1;
    }
    GUnixFDList* fds = nullptr;
    bool busy = false;
    reply = s->invoke("SelectionRead", g_variant_new("(s)", mime.c_str()), G_VARIANT_TYPE("(h)"), &fds, &busy);
    list.reset(fds);
    if (reply || !busy || s->dead || Clock::now() + pause >= giveUp) break;
    std::this_thread::sleep_for(pause);
    pause = std::min(pause * 2, std::chrono::milliseconds(20));
  }
  if (s->dead) drop(s);
  if (!reply || !list) return -1;
  gint32 index = -1;
  g_variant_get(reply.get(), "(h)", &index);
  const int fd = g_unix_fd_list_get(list.get(), index, nullptr);
  if (fd >= 0) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
  return fd;
}

bool RemoteDesktop::own(clip::Contents contents) {
  auto s = session();
  if (!s) return false;
  std::vector<std::string> mimes;
  std::map<std::string, std::pair<std::string, std::shared_ptr<const std::string>>> served;
  for (const auto& [type, data] : contents.entries)
    for (const std::string& mime : wayland::mimesForType(type))
      if (wayland::isUsableMime(mime) && served.emplace(mime, std::make_pair(type, data)).second) mimes.push_back(mime);
  if (mimes.empty()) return clear();
  {
    // In place before mutter hears of it: its own read comes at once.
    std::lock_guard lock(s->mutex);
    s->ours = std::move(contents);
    s->served = std::move(served);
    s->managerRead = managerReadOf(mimes);
    ++s->pendingOwns;
  }
  if (!s->invoke("SetSelection", mimeOptions(mimes))) {
    {
      std::lock_guard lock(s->mutex);
      s->ours.reset();
      s->served.clear();
      s->managerRead.clear();
      --s->pendingOwns;
    }
    // Unanswered: the session goes, so the selection cannot be taken later.
    if (s->dead) drop(s);
    return false;
  }
  // The change count has moved once this returns.
  s->settle();
  return true;
}

bool RemoteDesktop::add(const std::string& type, std::shared_ptr<const std::string> data) {
  auto s = session();
  if (!s) return false;
  clip::Contents contents;
  {
    std::lock_guard lock(s->mutex);
    if (s->ours) contents = *s->ours;
  }
  auto it = std::find_if(contents.entries.begin(), contents.entries.end(), [&](const auto& e) { return e.first == type; });
  if (it != contents.entries.end()) it->second = std::move(data);
  else contents.entries.emplace_back(type, std::move(data));
  return own(std::move(contents));
}

// mutter takes back a selection of ours (SetSelection without MIME types), but has no way
// to empty another owner's and refuses a selection without types: the clipboard then reads
// as empty to this process until the next owner, and the change count moves here. A
// selection of ours taken back is replaced at once by mutter's clipboard manager with the
// copy it kept of it (one type), when it kept one: that is the clipboard then.
bool RemoteDesktop::clear() {
  auto s = session();
  if (!s) return false;
  uint64_t before = 0;
  {
    std::lock_guard lock(s->mutex);
    before = s->selection;
  }
  GVariantBuilder empty;
  g_variant_builder_init(&empty, G_VARIANT_TYPE("a{sv}"));
  s->invoke("SetSelection", g_variant_new("(@a{sv})", g_variant_builder_end(&empty)));
  if (s->dead) {
    drop(s);
    return false;
  }
  s->settle();
  std::lock_guard lock(s->mutex);
  // When the selection going was ours, mutter's clipboard manager takes over at once with
  // the copy it kept of it: the clipboard then holds that owner's selection, announced
  // before mutter answered (the change count has moved with it), not nothing.
  if (s->selection != before && !s->ours && !s->other.empty()) return true;
  s->ours = clip::Contents{};
  s->served.clear();
  s->managerRead.clear();
  changes_.fetch_add(1);
  return true;
}

}  // namespace platform::linuxdesk::mutter
