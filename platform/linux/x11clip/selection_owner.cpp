/*
 * Runs the clipboard ownership on a thread of its own, which alone talks to the X connection once
 * it has started. Callers enter through SelectionOwner::run, which connects when needed, queues a
 * job, wakes the thread through a pipe and waits a bounded time for the result. Between jobs the
 * thread handles X events: it answers requests from the served list, feeds large transfers chunk
 * by chunk and counts owner changes. Jobs and events share that thread, so the ownership state
 * needs no lock. On a normal stop the thread offers what it still owns to a clipboard manager
 * before it ends.
 */
#include "selection_owner.h"

#include "type_map.h"

#include <xcb/xfixes.h>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

namespace platform::linuxdesk::x11clip {

namespace {
// Events delivered through SendEvent, as selection answers are, have the top bit of their code
// set; without the mask the comparisons in handle would miss them.
constexpr uint8_t kEventMask = 0x7f;
constexpr std::size_t kMaxChunk = std::size_t{1} << 20;  // bytes per property write; more goes INCR

// A job handed to the owner thread, and whether it ran and succeeded.
struct JobState {
  // Guards the two flags below; held by shared pointer in both the caller and the job, so a job
  // that finishes after its caller timed out still has somewhere to write.
  std::mutex mutex;
  std::condition_variable done;
  bool finished = false;
  bool result = false;
};
}  // namespace

// The owner thread and everything only it touches.
struct SelectionOwner::Impl {
  // One served target: its atom, the property type it is written with, the bytes.
  struct Served {
    xcb_atom_t target;
    xcb_atom_t type;
    std::shared_ptr<const std::string> data;
  };
  // One INCR transfer in progress to a requestor.
  struct Transfer {
    xcb_window_t requestor;
    xcb_atom_t property;
    xcb_atom_t type;
    // Shares the bytes, so a transfer under way continues with its old data after the contents are
    // replaced or the selection is lost.
    std::shared_ptr<const std::string> data;
    std::size_t offset = 0;
    // Time of the last chunk written, or of the announcement; dropStaleTransfers measures silence
    // from here, not the total length of the transfer.
    Clock::time_point last;
  };

  // Each early return leaves ready false, so alive() reports failure and the next run() builds a
  // new Impl. The one deadline covers all the atom lookups and the XFixes version query together.
  Impl(std::atomic<long>& count, std::atomic<long>& served) : count_(count), servedCount_(served) {
    if (!conn.ok()) return;
    const auto deadline = Clock::now() + kCommandLimit;
    for (auto [slot, name] : {std::pair{&clipboard, "CLIPBOARD"}, {&targets, "TARGETS"}, {&incr, "INCR"},
                              {&atomType, "ATOM"}, {&utf8, "UTF8_STRING"}, {&text, "TEXT"},
                              {&manager, "CLIPBOARD_MANAGER"}, {&saveTargets, "SAVE_TARGETS"},
                              {&saveProperty, "DN_CLIPBOARD_SAVE"}, {&passwordHint, kPasswordHintTarget}}) {
      *slot = conn.atom(name, deadline);
      if (!*slot) return;
    }
    const xcb_query_extension_reply_t* fixes = xcb_get_extension_data(conn.raw(), &xcb_xfixes_id);
    if (!fixes || !fixes->present) return;
    xfixesEvent = fixes->first_event + XCB_XFIXES_SELECTION_NOTIFY;
    // XFixes expects a client to negotiate the version before it uses the extension's other
    // requests, so this comes before the selection input is chosen.
    auto version = xcb_xfixes_query_version(conn.raw(), 5, 0);
    if (!conn.replyAs<xcb_xfixes_query_version_reply_t>(version.sequence, deadline)) return;
    xcb_xfixes_select_selection_input(conn.raw(), conn.window(), clipboard,
                                      XCB_XFIXES_SELECTION_EVENT_MASK_SET_SELECTION_OWNER |
                                          XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_WINDOW_DESTROY |
                                          XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_CLIENT_CLOSE);
    // The server states its limit in units of four bytes, and 1024 bytes are kept back for the
    // request around the data. A limit of 65535 units is 262140 bytes and gives chunks of 261116;
    // a limit above about 1 MiB is cut to kMaxChunk.
    const std::size_t maxRequest = std::size_t{xcb_get_maximum_request_length(conn.raw())} * 4;
    chunk = std::min(kMaxChunk, maxRequest > 1024 ? maxRequest - 1024 : 1024);
    if (::pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0) return;
    xcb_flush(conn.raw());
    ready = true;
    // Started last, since the thread uses the atoms, the chunk size and the pipe without a lock.
    thread = std::thread([this] { loop(); });
  }

  ~Impl() {
    // The flag is set before the wake-up, so the thread sees it as soon as poll returns. The pipe
    // is closed only after the join because the loop still reads from it.
    stop = true;
    if (thread.joinable()) {
      poke();
      thread.join();
    }
    for (int fd : wake)
      if (fd >= 0) ::close(fd);
  }

  bool alive() const { return ready && !dead.load(); }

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
      if (xcb_connection_has_error(conn.raw())) break;
      dropStaleTransfers();
      pollfd fds[2] = {{conn.fd(), POLLIN, 0}, {wake[0], POLLIN, 0}};
      ::poll(fds, 2, 100);
      char buffer[64];
      // Empties the pipe, so many wake-ups cost one pass. This relies on O_NONBLOCK: a blocking
      // read would hang once the pipe is empty.
      while (::read(wake[0], buffer, sizeof buffer) > 0) {
      }
    }
    if (xcb_connection_has_error(conn.raw())) {
      // Set before the remaining jobs run, so they return false at once and their callers need not
      // wait for the time limit.
      dead = true;
      runJobs();  // they fail on a dead connection
      return;
    }
    handOverToManager();
  }

  void runJobs() {
    std::deque<std::function<void()>> now;
    {
      std::lock_guard lock(jobsMutex);
      // Takes the whole queue and runs it without the lock, so a submit is not held up by a job
      // waiting for the server.
      now.swap(jobs);
    }
    for (auto& job : now) job();
  }

  void drainEvents() {
    xcb_flush(conn.raw());
    while (auto* raw = xcb_poll_for_event(conn.raw())) {
      XPtr<xcb_generic_event_t> event(raw);
      handle(*event);
    }
    xcb_flush(conn.raw());
  }

  void handle(const xcb_generic_event_t& event) {
    const uint8_t code = event.response_type & kEventMask;
    if (code == xfixesEvent) {
      const auto& change = reinterpret_cast<const xcb_xfixes_selection_notify_event_t&>(event);
      if (change.owner == conn.window()) return;  // our own write, counted when made
      // A release by us and one by another client look the same here. Each release of ours cancels
      // one such event, so the total is right whichever arrives first: with one of ours and one
      // foreign, the first is skipped and the second counted.
      if (change.owner == XCB_WINDOW_NONE && ownReleases > 0) {
        --ownReleases;  // our own clear, counted when made
        return;
      }
      ++count_;
    } else if (code == XCB_SELECTION_CLEAR) {
      owning = false;
      served.clear();
    } else if (code == XCB_SELECTION_REQUEST) {
      answer(reinterpret_cast<const xcb_selection_request_event_t&>(event));
    } else if (code == XCB_PROPERTY_NOTIFY) {
      const auto& change = reinterpret_cast<const xcb_property_notify_event_t&>(event);
      if (change.state == XCB_PROPERTY_DELETE) continueTransfer(change.window, change.atom);
    } else if (code == XCB_SELECTION_NOTIFY) {
      const auto& notify = reinterpret_cast<const xcb_selection_notify_event_t&>(event);
      // A refusal counts too, since the property is not looked at: either way the manager has
      // answered and the wait in handOverToManager can end.
      if (notify.selection == manager) saved = true;
    }
  }

  void answer(const xcb_selection_request_event_t& request) {
    xcb_connection_t* c = conn.raw();
    const xcb_atom_t property = request.property != XCB_ATOM_NONE ? xcb_atom_t{request.property} : xcb_atom_t{request.target};  // obsolete requestors
    bool ok = false;
    if (owning && request.selection == clipboard) {
      if (request.target == targets) {
        std::vector<xcb_atom_t> list{targets};
        for (const Served& s : served) list.push_back(s.target);
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, request.requestor, property, atomType, 32,
                            static_cast<uint32_t>(list.size()), list.data());
        ok = true;
      } else if (auto it = std::find_if(served.begin(), served.end(),
                                        [&](const Served& s) { return s.target == request.target; });
                 it != served.end()) {
        const std::string& bytes = *it->data;
        if (bytes.size() > chunk) {
          // INCR: announce the size, then one chunk each time the requestor deletes the property.
          const uint32_t events = XCB_EVENT_MASK_PROPERTY_CHANGE;
          // Must come before the INCR marker is written; otherwise the requestor could delete the
          // marker before we listen, and the transfer would not start.
          xcb_change_window_attributes(c, request.requestor, XCB_CW_EVENT_MASK, &events);
          const uint32_t size = static_cast<uint32_t>(std::min<std::size_t>(bytes.size(), UINT32_MAX));
          xcb_change_property(c, XCB_PROP_MODE_REPLACE, request.requestor, property, incr, 32, 1, &size);
          transfers.push_back({request.requestor, property, it->type, it->data, 0, Clock::now()});
        } else {
          xcb_change_property(c, XCB_PROP_MODE_REPLACE, request.requestor, property, it->type, 8,
                              static_cast<uint32_t>(bytes.size()), bytes.data());
        }
        ok = true;
        // A clipboard manager checking the hint has not read our data.
        if (it->target != passwordHint) ++servedCount_;
      }
    }
    xcb_selection_notify_event_t notify{};
    notify.response_type = XCB_SELECTION_NOTIFY;
    notify.time = request.time;
    notify.requestor = request.requestor;
    notify.selection = request.selection;
    notify.target = request.target;
    notify.property = ok ? property : xcb_atom_t{XCB_ATOM_NONE};  // a target we do not have is refused
    xcb_send_event(c, 0, request.requestor, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&notify));
  }

  void continueTransfer(xcb_window_t window, xcb_atom_t property) {
    auto it = std::find_if(transfers.begin(), transfers.end(),
                           [&](const Transfer& t) { return t.requestor == window && t.property == property; });
    if (it == transfers.end()) return;
    const std::string& bytes = *it->data;
    // With a chunk of 1048576, 2500000 bytes go out as 1048576, 1048576, 402848 and then 0, one
    // for each deletion, the first being that of the INCR marker.
    const std::size_t size = std::min(chunk, bytes.size() - it->offset);
    xcb_change_property(conn.raw(), XCB_PROP_MODE_REPLACE, window, property, it->type, 8,
                        static_cast<uint32_t>(size), bytes.data() + it->offset);
    it->offset += size;
    it->last = Clock::now();
    if (size == 0) finish(it);  // the empty chunk ends the transfer
  }

  void finish(std::vector<Transfer>::iterator it) {
    // Copied first because the erase invalidates the iterator. The window's events are given up
    // only when no other transfer to the same requestor still depends on them.
    const xcb_window_t window = it->requestor;
    transfers.erase(it);
    if (std::none_of(transfers.begin(), transfers.end(), [&](const Transfer& t) { return t.requestor == window; })) {
      const uint32_t none = 0;
      xcb_change_window_attributes(conn.raw(), window, XCB_CW_EVENT_MASK, &none);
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

  // What the requestors get for `contents`: every type's targets with their bytes.
  std::vector<Served> toServed(const Contents& contents) {
    std::vector<Served> out;
    const auto deadline = Clock::now() + kCommandLimit;
    for (const auto& [type, data] : contents.entries) {
      // Served as they are, without a copy, save the transient marker's empty value.
      auto bytes = data->empty() ? std::make_shared<const std::string>(servedBytes(type, *data)) : data;
      for (const std::string& target : targetsForType(type)) {
        const xcb_atom_t atom = conn.atom(target, deadline);
        // When two types map to the same target, the earlier entry keeps it, so the order of the
        // contents decides which bytes a requestor gets.
        if (!atom || std::any_of(out.begin(), out.end(), [&](const Served& s) { return s.target == atom; })) continue;
        // TEXT lets the owner choose the encoding, so its reply is typed UTF8_STRING; the other
        // targets use their own atom as the type.
        out.push_back({atom, atom == text ? utf8 : xcb_atom_t{atom}, bytes});
      }
    }
    return out;
  }

  // Takes the selection; true once the server says we own it.
  bool takeSelection() {
    // This request has no reply of its own, so the owner is asked for afterwards to learn whether
    // it took effect.
    xcb_set_selection_owner(conn.raw(), conn.window(), clipboard, XCB_CURRENT_TIME);
    auto cookie = xcb_get_selection_owner(conn.raw(), clipboard);
    auto r = conn.replyAs<xcb_get_selection_owner_reply_t>(cookie.sequence, Clock::now() + kCommandLimit);
    return r && r->owner == conn.window();
  }

  bool own(Contents next) {
    // The atoms are looked up before the selection is taken, and a failed take leaves the previous
    // contents in place. Requests that arrive meanwhile wait until the job is done, so they are
    // answered from the new list.
    auto nextServed = toServed(next);
    if (!takeSelection()) return false;
    contents = std::move(next);
    served = std::move(nextServed);
    owning = true;
    ++count_;
    return true;
  }

  bool release() {
    // The selection may be another client's: taking it first makes the release ours.
    if (!owning && !takeSelection()) return false;
    xcb_set_selection_owner(conn.raw(), XCB_WINDOW_NONE, clipboard, XCB_CURRENT_TIME);
    ++ownReleases;
    owning = false;
    contents = {};
    served.clear();
    ++count_;
    return roundTrip();
  }

  bool roundTrip() {
    // A cheap request used for its reply alone: the server sends events and replies in order, so
    // once this returns, earlier events have reached us and drainEvents can handle them.
    auto cookie = xcb_get_input_focus(conn.raw());
    return conn.replyAs<xcb_get_input_focus_reply_t>(cookie.sequence, Clock::now() + kCommandLimit) != nullptr;
  }

  // At exit: a clipboard manager, if one runs, copies what we own before we go.
  void handOverToManager() {
    if (!owning) return;
    const auto deadline = Clock::now() + kSaveLimit;
    auto cookie = xcb_get_selection_owner(conn.raw(), manager);
    auto r = conn.replyAs<xcb_get_selection_owner_reply_t>(cookie.sequence, deadline);
    if (!r || r->owner == XCB_WINDOW_NONE) return;
    xcb_convert_selection(conn.raw(), conn.window(), manager, saveTargets, saveProperty, XCB_CURRENT_TIME);
    // The manager fetches the data with ordinary selection requests, so they must still be
    // answered here; its SelectionNotify, the deadline or a lost connection ends the wait.
    while (!saved) {
      auto event = conn.nextEvent(deadline);
      if (!event) return;
      handle(*event);
      xcb_flush(conn.raw());
    }
  }

  XConnection conn;
  // References into SelectionOwner, so the counts carry on when a new Impl replaces one whose
  // connection died.
  std::atomic<long>& count_;
  std::atomic<long>& servedCount_;
  bool ready = false;
  std::atomic<bool> stop{false}, dead{false};
  int wake[2] = {-1, -1};
  std::thread thread;
  std::mutex jobsMutex;
  std::deque<std::function<void()>> jobs;

  // The owner thread's own state.
  xcb_atom_t clipboard = 0, targets = 0, incr = 0, atomType = 0, utf8 = 0, text = 0, manager = 0, saveTargets = 0,
             saveProperty = 0, passwordHint = 0;
  uint8_t xfixesEvent = 0;
  std::size_t chunk = kMaxChunk;
  bool owning = false;
  bool saved = false;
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
  std::lock_guard lock(mutex_);
  // Done here and not left to the members' destructors: the counters are declared after impl_ and
  // would be destroyed first, while the thread may still update them.
  impl_.reset();
}

// Holds mutex_ through the wait, so calls from several threads run one after another. False after
// a timeout does not cancel the job: it stays queued and may still take effect.
bool SelectionOwner::run(std::function<bool(Impl&)> job) {
  std::lock_guard lock(mutex_);
  if (!impl_ || !impl_->alive()) {
    impl_.reset();  // a dead connection's thread has ended; join it before connecting again
    impl_ = std::make_shared<Impl>(count_, served_);
    if (!impl_->alive()) return false;
  }
  auto state = std::make_shared<JobState>();
  std::shared_ptr<Impl> impl = impl_;
  // The job holds a plain pointer because a shared one inside Impl's own queue would keep Impl
  // alive; the destructor joins the thread before the object goes.
  impl->submit([state, job = std::move(job), impl = impl.get()] {
    const bool ok = !impl->dead && !xcb_connection_has_error(impl->conn.raw()) && job(*impl);
    std::lock_guard lock(state->mutex);
    state->finished = true;
    state->result = ok;
    state->done.notify_all();
  });
  std::unique_lock wait(state->mutex);
  state->done.wait_for(wait, kCommandLimit, [&] { return state->finished; });
  return state->finished && state->result;
}

bool SelectionOwner::own(Contents contents) {
  // Jobs capture by value: one that runs after its caller gave up must not reach its stack.
  return run([contents = std::move(contents)](Impl& impl) { return impl.own(contents); });
}

bool SelectionOwner::add(const std::string& type, std::shared_ptr<const std::string> data) {
  return run([type, data](Impl& impl) {
    // Works on a copy, so a failed own leaves the current contents as they were. Adding a type
    // already present replaces its bytes in place and keeps its position; a new type goes to the
    // end.
    Contents next = impl.owning ? impl.contents : Contents{};
    auto it = std::find_if(next.entries.begin(), next.entries.end(), [&](const auto& e) { return e.first == type; });
    if (it != next.entries.end()) it->second = data;
    else next.entries.emplace_back(type, data);
    return impl.own(std::move(next));
  });
}

bool SelectionOwner::clear() {
  return run([](Impl& impl) { return impl.release(); });
}

std::optional<Contents> SelectionOwner::ownedContents() {
  // Shared with the job, which may run after this call has given up.
  auto out = std::make_shared<std::optional<Contents>>();
  const bool ok = run([out](Impl& impl) {
    if (!impl.roundTrip()) return false;
    impl.drainEvents();
    if (impl.owning) *out = impl.contents;
    return true;
  });
  if (!ok) return std::nullopt;
  return *out;
}

long SelectionOwner::changeCount() {
  // The result is ignored: without a server the last known count is returned.
  run([](Impl& impl) {
    if (!impl.roundTrip()) return false;
    impl.drainEvents();
    return true;
  });
  return count_.load();
}

}  // namespace platform::linuxdesk::x11clip
