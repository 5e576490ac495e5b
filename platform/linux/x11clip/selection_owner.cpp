#include "selection_owner.h"

#include "target_forms.h"
#include "text_codec.h"
#include "type_map.h"

#include <platform/pasteboard.h>

#include <xcb/xfixes.h>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <future>

namespace platform::linuxdesk::x11clip {

namespace {
constexpr uint8_t kEventMask = 0x7f;
constexpr std::size_t kMaxChunk = std::size_t{1} << 20;  // bytes per property write; more goes INCR
// A MULTIPLE request's list is read from the requestor: a round trip of the owner thread.
constexpr std::chrono::milliseconds kRequestorLimit{1000};
constexpr std::chrono::milliseconds kJobMargin{100};

// A job handed to the owner thread, and whether it ran and succeeded. A job whose caller
// gave up (`abandoned`) does not run: a late write must not take the selection after its
// caller was told it failed.
struct JobState {
  std::mutex mutex;
  std::condition_variable done;
  bool finished = false;
  bool abandoned = false;
  bool result = false;
};

// Server times wrap around: a is before b when the signed distance says so (ICCCM).
bool before(xcb_timestamp_t a, xcb_timestamp_t b) { return static_cast<int32_t>(a - b) < 0; }

// How one served target's bytes come from the contents' bytes.
enum class Encoding { kAsIs, kLatin1, kCompoundText, kText };
}  // namespace

// The owner thread and everything only it touches.
struct SelectionOwner::Impl {
  // One served target: its atom, the property type and format it is written with, the bytes
  // (converted from the contents' text on first request, for the text encodings).
  struct Served {
    xcb_atom_t target;
    xcb_atom_t type;
    uint8_t format;
    Encoding encoding;
    std::shared_ptr<const std::string> data;
    std::shared_ptr<const std::string> converted;
    bool failed = false;  // the conversion failed: refused
  };
  // One INCR transfer in progress to a requestor.
  struct Transfer {
    xcb_window_t requestor;
    xcb_atom_t property;
    xcb_atom_t type;
    uint8_t format;
    // Shares the bytes, so a transfer under way continues with its old data after the contents are
    // replaced or the selection is lost.
    std::shared_ptr<const std::string> data;
    std::size_t offset = 0;
    // Time of the last chunk written, or of the announcement; dropStaleTransfers measures silence
    // from here, not the total length of the transfer.
    Clock::time_point last;
  };

  Impl(std::atomic<long>& count, std::atomic<long>& served, std::atomic<bool>& silentServer, Clock::time_point deadline)
      : conn(x11::Connection::open(deadline, {{&xcb_xfixes_id}, /*outlivesMissedDeadlines=*/true})),
        count_(count),
        servedCount_(served),
        silent(silentServer) {
    if (!conn) return;
    ourWindow = x11::createInputOnlyWindow(*conn, XCB_EVENT_MASK_PROPERTY_CHANGE);
    if (!ourWindow) return;
    xcb_connection_t* c = conn->raw();
    // The request length is fetched once and then read without a wait; prefetched here, it
    // is in once the round trip below has its reply (XFixes' data came with the connection).
    xcb_prefetch_maximum_request_length(c);
    for (auto [slot, name] :
         {std::pair{&clipboard, "CLIPBOARD"}, {&targets, "TARGETS"}, {&incr, "INCR"}, {&atomType, "ATOM"},
          {&atomPair, "ATOM_PAIR"}, {&integer, "INTEGER"}, {&timestamp, "TIMESTAMP"}, {&multiple, "MULTIPLE"},
          {&utf8, "UTF8_STRING"}, {&text, "TEXT"}, {&stringType, "STRING"}, {&compoundText, "COMPOUND_TEXT"},
          {&manager, "CLIPBOARD_MANAGER"}, {&saveTargets, "SAVE_TARGETS"}, {&saveProperty, "DN_CLIPBOARD_SAVE"},
          {&timeProperty, "DN_CLIPBOARD_TIME"}, {&passwordHint, kPasswordHintTarget}}) {
      *slot = conn->atom(name, deadline);
      if (!*slot) return;
    }
    if (!roundTrip(deadline)) return;
    const auto fixes = conn->extension(&xcb_xfixes_id);
    if (!fixes) return;
    xfixesEvent = fixes->first_event + XCB_XFIXES_SELECTION_NOTIFY;
    auto version = xcb_xfixes_query_version(c, 5, 0);
    if (!conn->replyAs<xcb_xfixes_query_version_reply_t>(version.sequence, deadline)) return;
    xcb_xfixes_select_selection_input(c, ourWindow, clipboard,
                                      XCB_XFIXES_SELECTION_EVENT_MASK_SET_SELECTION_OWNER |
                                          XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_WINDOW_DESTROY |
                                          XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_CLIENT_CLOSE);
    const std::size_t maxRequest = std::size_t{xcb_get_maximum_request_length(c)} * 4;
    // A multiple of 4, so 16- and 32-bit data split into whole items.
    chunk = std::min(kMaxChunk, maxRequest > 2048 ? (maxRequest - 1024) & ~std::size_t{3} : 1024);
    if (::pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0) return;
    xcb_flush(c);
    ready = true;
  }

  ~Impl() {
    for (int fd : wake)
      if (fd >= 0) ::close(fd);
  }

  bool alive() const { return ready && !dead.load(); }

  // A reply within `deadline`. One that does not come marks the server silent: calls fail
  // at once until the thread hears from it again (an event, a reply, the loop's probe).
  template <typename R>
  XPtr<R> ask(unsigned int sequence, Clock::time_point deadline) {
    auto r = conn->replyAs<R>(sequence, deadline);
    if (r) silent = false;
    else if (!xcb_connection_has_error(conn->raw())) silent = true;
    return r;
  }

  // While the server is silent, a request asks whether it answers again; its reply is
  // looked for on the loop's next turn (a live server answers well within those 100 ms),
  // and a missing one is dropped for the next request.
  void probeSilence() {
    if (!silent) return;
    if (probe) {
      auto reply = conn->replyAs<xcb_get_input_focus_reply_t>(*probe, Clock::now());
      probe.reset();
      if (reply) {
        silent = false;
        return;
      }
    }
    probe = xcb_get_input_focus(conn->raw()).sequence;
    xcb_flush(conn->raw());
  }

  // The job is queued before the byte is written: a thread woken by that byte then finds the job
  // on its next pass.
  void submit(std::function<void()> job) {
    {
      std::lock_guard lock(jobsMutex);
      jobs.push_back(std::move(job));
    }
    poke();
  }

  void poke() {
    const char byte = 1;
    // The result can be ignored: if the pipe is full, the unread bytes already in it wake the
    // thread just as well.
    [[maybe_unused]] auto n = ::write(wake[1], &byte, 1);
  }

  void loop() {
    while (!stop) {
      runJobs();
      drainEvents();
      if (xcb_connection_has_error(conn->raw())) break;
      dropStaleTransfers();
      probeSilence();
      pollfd fds[2] = {{conn->fd(), POLLIN, 0}, {wake[0], POLLIN, 0}};
      ::poll(fds, 2, 100);
      char buffer[64];
      while (::read(wake[0], buffer, sizeof buffer) > 0) {
      }
    }
    if (xcb_connection_has_error(conn->raw())) {
      dead = true;
      runJobs();  // they fail on a dead connection
      return;
    }
    handOver = handOverToManager();
  }

  void runJobs() {
    std::deque<std::function<void()>> now;
    {
      std::lock_guard lock(jobsMutex);
      now.swap(jobs);
    }
    overdue = false;  // the thread is taking jobs again
    for (auto& job : now) job();
  }

  void drainEvents() {
    xcb_flush(conn->raw());
    while (auto* raw = xcb_poll_for_event(conn->raw())) {
      XPtr<xcb_generic_event_t> event(raw);
      silent = false;
      handle(*event);
    }
    xcb_flush(conn->raw());
  }

  void handle(const xcb_generic_event_t& event) {
    const uint8_t code = event.response_type & kEventMask;
    if (code == xfixesEvent) {
      const auto& change = reinterpret_cast<const xcb_xfixes_selection_notify_event_t&>(event);
      if (change.owner == ourWindow) return;  // our own write, counted when made
      if (change.owner == XCB_WINDOW_NONE && ownReleases > 0) {
        --ownReleases;  // our own clear, counted when made
        return;
      }
      ++count_;
    } else if (code == XCB_SELECTION_CLEAR) {
      lost(reinterpret_cast<const xcb_selection_clear_event_t&>(event));
    } else if (code == XCB_SELECTION_REQUEST) {
      answer(reinterpret_cast<const xcb_selection_request_event_t&>(event));
    } else if (code == XCB_PROPERTY_NOTIFY) {
      const auto& change = reinterpret_cast<const xcb_property_notify_event_t&>(event);
      if (change.state == XCB_PROPERTY_DELETE) continueTransfer(change.window, change.atom);
      if (change.window == ourWindow && change.atom == timeProperty) lastTime = change.time;
    } else if (code == XCB_SELECTION_NOTIFY) {
      const auto& notify = reinterpret_cast<const xcb_selection_notify_event_t&>(event);
      if (notify.selection == manager && notify.target == saveTargets && notify.requestor == ourWindow)
        saveAnswer = notify.property == saveProperty ? HandOver::kSaved : HandOver::kRefused;
    }
  }

  // A SelectionClear: another client took the selection, unless the clear belongs to an
  // ownership of ours that a later one replaced. Its time is the new owner's; one before
  // our ownership cannot be a loss (the server refuses an owner with an older time), one
  // at the same millisecond is checked with the server.
  void lost(const xcb_selection_clear_event_t& clear) {
    if (clear.selection != clipboard || !owning) return;
    if (before(clear.time, ownedSince)) return;
    if (clear.time == ownedSince && ownsNow()) return;
    owning = false;
    served.clear();
  }

  bool ownsNow() {
    auto cookie = xcb_get_selection_owner(conn->raw(), clipboard);
    auto r = ask<xcb_get_selection_owner_reply_t>(cookie.sequence, Clock::now() + kCommandLimit);
    return r && r->owner == ourWindow;
  }

  void answer(const xcb_selection_request_event_t& request) {
    const xcb_atom_t property = request.property != XCB_ATOM_NONE ? xcb_atom_t{request.property} : xcb_atom_t{request.target};  // obsolete requestors
    bool ok = false;
    // ICCCM: a request timed before we took the selection is refused.
    const bool inTime = request.time == XCB_CURRENT_TIME || !before(request.time, ownedSince);
    if (owning && request.selection == clipboard && inTime) {
      if (request.target == multiple) ok = request.property != XCB_ATOM_NONE && convertMultiple(request.requestor, property);
      else ok = convert(request.requestor, request.target, property);
    }
    xcb_selection_notify_event_t notify{};
    notify.response_type = XCB_SELECTION_NOTIFY;
    notify.time = request.time;
    notify.requestor = request.requestor;
    notify.selection = request.selection;
    notify.target = request.target;
    notify.property = ok ? property : xcb_atom_t{XCB_ATOM_NONE};  // a target we do not have is refused
    xcb_send_event(conn->raw(), 0, request.requestor, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&notify));
  }

  // MULTIPLE: the requestor's property holds (target, property) pairs; each target is
  // converted into its property, and a pair whose conversion fails gets None as property.
  bool convertMultiple(xcb_window_t requestor, xcb_atom_t property) {
    auto cookie = xcb_get_property(conn->raw(), 0, requestor, property, XCB_GET_PROPERTY_TYPE_ANY, 0, 1u << 16);
    auto r = ask<xcb_get_property_reply_t>(cookie.sequence, Clock::now() + kRequestorLimit);
    if (!r || r->format != 32 || r->type == XCB_ATOM_NONE) return false;
    const auto count = static_cast<std::size_t>(xcb_get_property_value_length(r.get())) / 4;
    if (count == 0 || count % 2 != 0) return false;
    std::vector<xcb_atom_t> pairs(count);
    std::memcpy(pairs.data(), xcb_get_property_value(r.get()), count * 4);
    for (std::size_t i = 0; i < count; i += 2) {
      const bool done = pairs[i] != multiple && pairs[i + 1] != XCB_ATOM_NONE && convert(requestor, pairs[i], pairs[i + 1]);
      if (!done) pairs[i + 1] = XCB_ATOM_NONE;
    }
    xcb_change_property(conn->raw(), XCB_PROP_MODE_REPLACE, requestor, property, atomPair, 32,
                        static_cast<uint32_t>(count), pairs.data());
    return true;
  }

  // One target into the requestor's property; false when we do not have it.
  bool convert(xcb_window_t requestor, xcb_atom_t target, xcb_atom_t property) {
    xcb_connection_t* c = conn->raw();
    if (target == targets) {
      std::vector<xcb_atom_t> list{targets, timestamp, multiple};
      for (const Served& s : served) list.push_back(s.target);
      xcb_change_property(c, XCB_PROP_MODE_REPLACE, requestor, property, atomType, 32,
                          static_cast<uint32_t>(list.size()), list.data());
      return true;
    }
    if (target == timestamp) {
      const uint32_t time = ownedSince;
      xcb_change_property(c, XCB_PROP_MODE_REPLACE, requestor, property, integer, 32, 1, &time);
      return true;
    }
    auto it = std::find_if(served.begin(), served.end(), [&](const Served& s) { return s.target == target; });
    if (it == served.end()) return false;
    auto bytes = payload(*it);
    if (!bytes) return false;
    const std::size_t unit = it->format / 8;
    if (bytes->size() > chunk) {
      // INCR: announce the size, then one chunk each time the requestor deletes the property.
      const uint32_t events = XCB_EVENT_MASK_PROPERTY_CHANGE;
      xcb_change_window_attributes(c, requestor, XCB_CW_EVENT_MASK, &events);
      const uint32_t size = static_cast<uint32_t>(std::min<std::size_t>(bytes->size(), UINT32_MAX));
      xcb_change_property(c, XCB_PROP_MODE_REPLACE, requestor, property, incr, 32, 1, &size);
      transfers.push_back({requestor, property, it->type, it->format, bytes, 0, Clock::now()});
    } else {
      xcb_change_property(c, XCB_PROP_MODE_REPLACE, requestor, property, it->type, it->format,
                          static_cast<uint32_t>(bytes->size() / unit), bytes->data());
    }
    // A clipboard manager checking the hint has not read our data.
    if (it->target != passwordHint) ++servedCount_;
    return true;
  }

  // The bytes a served target goes out with; none when its text cannot be converted.
  std::shared_ptr<const std::string> payload(Served& s) {
    if (s.encoding == Encoding::kAsIs) return s.data;
    if (s.converted || s.failed) return s.converted;
    std::optional<std::string> out;
    if (s.encoding == Encoding::kLatin1) {
      out = latin1FromUtf8(*s.data);
    } else if (s.encoding == Encoding::kCompoundText || !isLatin1(*s.data)) {
      out = compoundTextFromUtf8(*s.data);
      if (s.encoding == Encoding::kText) s.type = compoundText;
    } else {
      out = latin1FromUtf8(*s.data);  // TEXT that is all Latin-1 goes as STRING
      s.type = stringType;
    }
    if (!out) {
      s.failed = true;
      return nullptr;
    }
    s.converted = std::make_shared<const std::string>(std::move(*out));
    return s.converted;
  }

  void continueTransfer(xcb_window_t window, xcb_atom_t property) {
    auto it = std::find_if(transfers.begin(), transfers.end(),
                           [&](const Transfer& t) { return t.requestor == window && t.property == property; });
    if (it == transfers.end()) return;
    const std::string& bytes = *it->data;
    const std::size_t size = std::min(chunk, bytes.size() - it->offset);
    xcb_change_property(conn->raw(), XCB_PROP_MODE_REPLACE, window, property, it->type, it->format,
                        static_cast<uint32_t>(size / (it->format / 8)), bytes.data() + it->offset);
    it->offset += size;
    it->last = Clock::now();
    if (size == 0) finish(it);  // the empty chunk ends the transfer
  }

  void finish(std::vector<Transfer>::iterator it) {
    const xcb_window_t window = it->requestor;
    transfers.erase(it);
    if (std::none_of(transfers.begin(), transfers.end(), [&](const Transfer& t) { return t.requestor == window; })) {
      const uint32_t none = 0;
      xcb_change_window_attributes(conn->raw(), window, XCB_CW_EVENT_MASK, &none);
    }
  }

  void dropStaleTransfers() {
    const auto now = Clock::now();
    for (auto it = transfers.begin(); it != transfers.end();) {
      if (now - it->last > kStaleTransferLimit) {
        finish(it);
        // finish erased from the vector, so the iterator is no longer valid and the scan starts
        // again.
        it = transfers.begin();
      } else {
        ++it;
      }
    }
  }

  // What the requestors get for `contents`: every type's targets with their bytes, text in
  // the encoding each target names, a target read from another owner in that owner's form.
  std::vector<Served> toServed(const Contents& contents, Clock::time_point deadline) {
    std::vector<Served> out;
    for (const auto& [type, data] : contents.entries) {
      // Served as they are, without a copy, save the transient marker's empty value.
      auto bytes = data->empty() ? std::make_shared<const std::string>(servedBytes(type, *data)) : data;
      const bool isText = type == platform::pasteboard::kTypeString;
      for (const std::string& target : targetsForType(type)) {
        const xcb_atom_t atom = conn->atom(target, deadline);
        if (!atom || std::any_of(out.begin(), out.end(), [&](const Served& s) { return s.target == atom; })) continue;
        Served s{atom, atom, 8, Encoding::kAsIs, bytes, nullptr};
        if (isText && atom == stringType) s.encoding = Encoding::kLatin1;
        else if (isText && atom == compoundText) s.encoding = Encoding::kCompoundText;
        else if (isText && atom == text) s.encoding = Encoding::kText;
        else if (auto form = formOf(target, *bytes); form && !isText) {
          const xcb_atom_t formType = conn->atom(form->type, deadline);
          if (formType && (form->format == 8 || form->format == 16 || form->format == 32) &&
              bytes->size() % (form->format / 8) == 0) {
            s.type = formType;
            s.format = form->format;
          }
        }
        out.push_back(std::move(s));
      }
    }
    return out;
  }

  // A server timestamp: the time of a zero-length change of our own window's property.
  // Events that come first are handled as they come.
  std::optional<xcb_timestamp_t> serverTime(Clock::time_point deadline) {
    lastTime.reset();
    xcb_change_property(conn->raw(), XCB_PROP_MODE_APPEND, ourWindow, timeProperty, integer, 32, 0, nullptr);
    while (!lastTime) {
      auto event = conn->waitEvent(deadline);
      if (!event) {
        if (!xcb_connection_has_error(conn->raw())) silent = true;
        return std::nullopt;
      }
      silent = false;
      handle(*event);
    }
    return lastTime;
  }

  // Takes the selection with a server timestamp; true once the server says we own it.
  bool takeSelection(Clock::time_point deadline) {
    auto time = serverTime(deadline);
    if (!time) return false;
    xcb_set_selection_owner(conn->raw(), ourWindow, clipboard, *time);
    auto cookie = xcb_get_selection_owner(conn->raw(), clipboard);
    auto r = ask<xcb_get_selection_owner_reply_t>(cookie.sequence, deadline);
    if (!r || r->owner != ourWindow) return false;
    ownedSince = *time;
    return true;
  }

  bool own(Contents next, Clock::time_point deadline) {
    auto nextServed = toServed(next, deadline);
    if (!takeSelection(deadline)) return false;
    contents = std::move(next);
    served = std::move(nextServed);
    owning = true;
    ++count_;
    return true;
  }

  bool release(Clock::time_point deadline) {
    // The selection may be another client's: taking it first makes the release ours.
    if (!owning && !takeSelection(deadline)) return false;
    xcb_set_selection_owner(conn->raw(), XCB_WINDOW_NONE, clipboard, ownedSince);
    ++ownReleases;
    owning = false;
    contents = {};
    served.clear();
    ++count_;
    return roundTrip(deadline);
  }

  bool roundTrip(Clock::time_point deadline) {
    auto cookie = xcb_get_input_focus(conn->raw());
    return ask<xcb_get_input_focus_reply_t>(cookie.sequence, deadline) != nullptr;
  }

  // At exit: a clipboard manager, if one runs, copies what we own before we go. We name our
  // data targets in the request's property; the manager fetches them (MULTIPLE, INCR)
  // while we serve, and answers with our property once it holds them, None when it gave up.
  HandOver handOverToManager() {
    if (!owning || served.empty()) return HandOver::kNone;
    if (std::any_of(contents.entries.begin(), contents.entries.end(),
                    [](const auto& e) { return e.first == kTransientType; }))
      return HandOver::kTransient;
    const auto deadline = Clock::now() + kSaveLimit;
    auto cookie = xcb_get_selection_owner(conn->raw(), manager);
    auto r = conn->replyAs<xcb_get_selection_owner_reply_t>(cookie.sequence, deadline);
    if (!r) return HandOver::kNoAnswer;
    if (r->owner == XCB_WINDOW_NONE) return HandOver::kNoManager;
    std::vector<xcb_atom_t> list;
    for (const Served& s : served)
      if (s.target != passwordHint) list.push_back(s.target);
    xcb_change_property(conn->raw(), XCB_PROP_MODE_REPLACE, ourWindow, saveProperty, atomType, 32,
                        static_cast<uint32_t>(list.size()), list.data());
    auto time = serverTime(deadline);
    if (!time) return HandOver::kNoAnswer;
    saveAnswer.reset();
    xcb_convert_selection(conn->raw(), ourWindow, manager, saveTargets, saveProperty, *time);
    while (!saveAnswer) {
      auto event = conn->waitEvent(deadline);
      if (!event) return HandOver::kNoAnswer;
      handle(*event);
      xcb_flush(conn->raw());
    }
    return *saveAnswer;
  }

  std::unique_ptr<x11::Connection> conn;  // there when `ready`
  xcb_window_t ourWindow = 0;             // the selection's owner, the requestor of SAVE_TARGETS
  std::atomic<long>& count_;
  std::atomic<long>& servedCount_;
  std::atomic<bool>& silent;
  std::optional<unsigned int> probe;  // the sequence of the silence probe in flight
  bool ready = false;
  std::atomic<bool> stop{false}, dead{false};
  // A caller gave up waiting for a job: later calls fail at once until the thread takes jobs again.
  std::atomic<bool> overdue{false};
  int wake[2] = {-1, -1};
  std::mutex jobsMutex;
  std::deque<std::function<void()>> jobs;
  std::promise<void> ended;  // set when the thread's loop and hand-over are over
  HandOver handOver = HandOver::kNone;

  // The owner thread's own state.
  xcb_atom_t clipboard = 0, targets = 0, incr = 0, atomType = 0, atomPair = 0, integer = 0, timestamp = 0,
             multiple = 0, utf8 = 0, text = 0, stringType = 0, compoundText = 0, manager = 0, saveTargets = 0,
             saveProperty = 0, timeProperty = 0, passwordHint = 0;
  uint8_t xfixesEvent = 0;
  std::size_t chunk = kMaxChunk;
  bool owning = false;
  xcb_timestamp_t ownedSince = 0;
  std::optional<xcb_timestamp_t> lastTime;
  std::optional<HandOver> saveAnswer;
  // Releases of ours whose XFixes event has not been seen yet.
  int ownReleases = 0;
  Contents contents;
  std::vector<Served> served;
  std::vector<Transfer> transfers;
};

SelectionOwner& SelectionOwner::instance() {
  static SelectionOwner owner;
  return owner;
}

SelectionOwner::SelectionOwner() = default;

SelectionOwner::~SelectionOwner() {
  // Calls still under way end within their bounds.
  if (!enter(Clock::now() + 2 * kCommandLimit)) return;
  stopThread();
  leave();
}

bool SelectionOwner::enter(Clock::time_point deadline) {
  std::unique_lock lock(gateMutex_);
  if (!gateFree_.wait_until(lock, deadline, [&] { return !busy_; })) return false;
  busy_ = true;
  return true;
}

void SelectionOwner::leave() {
  {
    std::lock_guard lock(gateMutex_);
    busy_ = false;
  }
  gateFree_.notify_one();
}

// Ends the thread: its loop stops, the hand-over runs; we wait for both within their bounds
// and leave a thread that a stopped server holds (it keeps its own reference to its state).
HandOver SelectionOwner::stopThread() {
  if (!impl_) return HandOver::kNone;
  std::shared_ptr<Impl> impl = std::move(impl_);
  impl->stop = true;
  impl->poke();
  HandOver outcome = HandOver::kNoAnswer;
  if (thread_.joinable()) {
    auto ended = impl->ended.get_future();
    if (ended.wait_for(kSaveLimit + kCommandLimit) == std::future_status::ready) {
      thread_.join();
      outcome = impl->handOver;
    } else {
      thread_.detach();
    }
  }
  return outcome;
}

bool SelectionOwner::run(std::function<bool(Impl&, Clock::time_point)> job) {
  const auto deadline = Clock::now() + kCommandLimit;
  if (!enter(deadline)) return false;
  struct Leave {
    SelectionOwner* owner;
    ~Leave() { owner->leave(); }
  } leave{this};
  if (!impl_ || !impl_->alive()) {
    stopThread();  // a dead connection's thread has ended; join it before connecting again
    silent_ = false;
    auto impl = std::make_shared<Impl>(count_, served_, silent_, deadline);
    if (!impl->alive()) return false;
    impl_ = impl;
    thread_ = std::thread([impl] {
      impl->loop();
      impl->ended.set_value();
    });
  }
  if (impl_->overdue || silent_) return false;
  auto state = std::make_shared<JobState>();
  std::shared_ptr<Impl> impl = impl_;
  // The job's own waits end a little before its caller's, so a server that stops answering
  // is seen (and marked silent) by the time the caller hears.
  const auto jobDeadline = deadline - kJobMargin;
  impl->submit([state, job = std::move(job), impl = impl.get(), jobDeadline] {
    {
      std::lock_guard lock(state->mutex);
      if (state->abandoned) return;
    }
    const bool ok = !impl->dead && !xcb_connection_has_error(impl->conn->raw()) && job(*impl, jobDeadline);
    std::lock_guard lock(state->mutex);
    state->finished = true;
    state->result = ok;
    state->done.notify_all();
  });
  std::unique_lock wait(state->mutex);
  if (!state->done.wait_until(wait, deadline, [&] { return state->finished; })) {
    state->abandoned = true;
    impl->overdue = true;
    return false;
  }
  return state->result;
}

bool SelectionOwner::own(Contents contents) {
  // Jobs capture by value: one that runs after its caller gave up must not reach its stack.
  return run([contents = std::move(contents)](Impl& impl, Clock::time_point deadline) {
    return impl.own(contents, deadline);
  });
}

bool SelectionOwner::add(const std::string& type, std::shared_ptr<const std::string> data) {
  return run([type, data](Impl& impl, Clock::time_point deadline) {
    Contents next = impl.owning ? impl.contents : Contents{};
    auto it = std::find_if(next.entries.begin(), next.entries.end(), [&](const auto& e) { return e.first == type; });
    if (it != next.entries.end()) it->second = data;
    else next.entries.emplace_back(type, data);
    return impl.own(std::move(next), deadline);
  });
}

bool SelectionOwner::clear() {
  return run([](Impl& impl, Clock::time_point deadline) { return impl.release(deadline); });
}

std::optional<Contents> SelectionOwner::ownedContents() {
  auto out = std::make_shared<std::optional<Contents>>();
  const bool ok = run([out](Impl& impl, Clock::time_point deadline) {
    if (!impl.roundTrip(deadline)) return false;
    impl.drainEvents();
    if (impl.owning) *out = impl.contents;
    return true;
  });
  if (!ok) return std::nullopt;
  return *out;
}

long SelectionOwner::changeCount() {
  run([](Impl& impl, Clock::time_point deadline) {
    if (!impl.roundTrip(deadline)) return false;
    impl.drainEvents();
    return true;
  });
  return count_.load();
}

}  // namespace platform::linuxdesk::x11clip
