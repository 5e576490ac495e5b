/*
 * Turns libpulse's asynchronous queries into calls that block until a deadline, over one shared
 * context on a threaded main loop. A caller obtains the locked context, issues operations, unlocks
 * so the loop's thread can run the callbacks, and sleeps until they have filled a structure on its
 * stack. The main loop lock covers the context, waitMutex_ covers what callbacks tell waiters, and
 * snapshotMutex_ covers the cached device state. An event counter, moved by server notices and
 * context changes, decides whether the cached lists are still current.
 */
#include "pulse_connection.h"

#include <algorithm>

namespace platform::linuxdesk::pulse {
namespace {

// An empty value counts as absent, so callers see either nothing or a non-empty string.
std::optional<std::string> property(pa_proplist* list, const char* key) {
  const char* value = list ? pa_proplist_gets(list, key) : nullptr;
  if (value == nullptr || *value == '\0') return std::nullopt;
  return std::string(value);
}

// PA_VOLUME_NORM is 65536, so an average of 32768 gives 0.5 and 98304 gives 1.5: amplification
// above 100% is not capped here.
double averageVolume(const pa_cvolume& volume) {
  if (!pa_cvolume_valid(&volume)) return 0;
  return static_cast<double>(pa_cvolume_avg(&volume)) / PA_VOLUME_NORM;
}

// Works for both pa_sink_info and pa_source_info because the fields read here have the same names.
// Everything is copied, since libpulse's info is valid only during the callback. The hardware and
// monitor fields are left to the caller, as their sources differ between the two types.
template <typename Info>
Device describe(const Info& info, bool isSink) {
  Device d;
  d.isSink = isSink;
  d.index = info.index;
  d.name = info.name ? info.name : "";
  d.description = info.description ? info.description : "";
  d.vendor = property(info.proplist, PA_PROP_DEVICE_VENDOR_NAME);
  d.product = property(info.proplist, PA_PROP_DEVICE_PRODUCT_NAME);
  d.bus = property(info.proplist, PA_PROP_DEVICE_BUS).value_or("");
  d.formFactor = property(info.proplist, PA_PROP_DEVICE_FORM_FACTOR).value_or("");
  d.channels = info.channel_map.channels ? info.channel_map.channels : info.sample_spec.channels;
  d.rate = info.sample_spec.rate;
  d.volume = averageVolume(info.volume);
  d.mute = info.mute != 0;
  d.state = static_cast<int>(info.state);
  return d;
}

// What one refresh collects; written by callbacks under the waiters' mutex.
struct Fetch {
  Connection* connection = nullptr;
  // One flag per query; the waiter in refresh() needs all three before it reads the results.
  bool serverDone = false, sinksDone = false, sourcesDone = false;
  bool failed = false;
  std::string defaultSink, defaultSource;
  std::vector<Device> sinks, sources;
};

// Failure is sticky: one failed part fails the whole fetch, even if the others succeed.
void finishPart(Fetch* f, bool& done, bool failed) {
  {
    std::lock_guard g(f->connection->waitMutex());
    done = true;
    f->failed = f->failed || failed;
  }
  // Reading f after the mutex is released is fine: this callback holds the main loop lock, and
  // refresh() must take that lock before its Fetch goes out of scope.
  f->connection->notify();
}

void onServerInfo(pa_context*, const pa_server_info* info, void* data) {
  auto* f = static_cast<Fetch*>(data);
  // The guard's scope ends before finishPart, which takes the same non-recursive mutex.
  if (info) {
    std::lock_guard g(f->connection->waitMutex());
    f->defaultSink = info->default_sink_name ? info->default_sink_name : "";
    f->defaultSource = info->default_source_name ? info->default_source_name : "";
  }
  finishPart(f, f->serverDone, info == nullptr);
}

void onSink(pa_context*, const pa_sink_info* info, int eol, void* data) {
  auto* f = static_cast<Fetch*>(data);
  // libpulse calls this once per sink with eol 0, then once more without info: positive at the end
  // of the list, negative on an error.
  if (eol != 0) return finishPart(f, f->sinksDone, eol < 0);
  Device d = describe(*info, true);
  d.hardware = (info->flags & PA_SINK_HARDWARE) != 0;
  std::lock_guard g(f->connection->waitMutex());
  f->sinks.push_back(std::move(d));
}

void onSource(pa_context*, const pa_source_info* info, int eol, void* data) {
  auto* f = static_cast<Fetch*>(data);
  if (eol != 0) return finishPart(f, f->sourcesDone, eol < 0);
  Device d = describe(*info, false);
  d.hardware = (info->flags & PA_SOURCE_HARDWARE) != 0;
  d.monitor = info->monitor_of_sink != PA_INVALID_INDEX;
  std::lock_guard g(f->connection->waitMutex());
  f->sources.push_back(std::move(d));
}

struct Outcome {
  Connection* connection = nullptr;
  // Kept apart from success so that run() can tell a refusal by the server from no answer at all.
  bool done = false;
  bool success = false;
};

void onSuccess(pa_context*, int success, void* data) {
  auto* o = static_cast<Outcome*>(data);
  {
    std::lock_guard g(o->connection->waitMutex());
    o->done = true;
    o->success = success != 0;
  }
  o->connection->notify();
}

// Cancels an operation that has not finished and drops our reference; main loop locked.
void release(pa_operation* op) {
  if (!op) return;
  // A cancelled operation no longer calls back, which matters because its user data is a local
  // variable of the waiting call.
  if (pa_operation_get_state(op) == PA_OPERATION_RUNNING) pa_operation_cancel(op);
  pa_operation_unref(op);
}

}  // namespace

Connection& Connection::instance() {
  // Never destroyed: the main loop thread may still be serving a call at exit.
  static auto* connection = new Connection();
  return *connection;
}

Connection::Connection() {
  loop_ = pa_threaded_mainloop_new();
  // If the loop cannot start, loop_ stays null for the life of the process and ensureContext
  // reports NoServer before anything tries to lock it.
  if (loop_ && pa_threaded_mainloop_start(loop_) < 0) {
    pa_threaded_mainloop_free(loop_);
    loop_ = nullptr;
  }
  if (loop_) pa_threaded_mainloop_set_name(loop_, "dn-pulse");
}

void Connection::lock() { pa_threaded_mainloop_lock(loop_); }
void Connection::unlock() { pa_threaded_mainloop_unlock(loop_); }
void Connection::notify() { wake_.notify_all(); }

uint64_t Connection::eventCount() const {
  std::lock_guard g(waitMutex_);
  return events_;
}

bool Connection::waitUntil(const std::function<bool()>& ready, Clock::time_point deadline) {
  std::unique_lock lock(waitMutex_);
  // Remembered because a context may die and be replaced while this thread sleeps; contextDead_
  // would then be false again, and only the changed generation shows that the awaited reply is
  // lost.
  const uint64_t generation = contextGeneration_;
  wake_.wait_until(lock, deadline, [&] { return ready() || contextDead_ || contextGeneration_ != generation; });
  // Checked once more under the mutex, so a reply that arrives right at the deadline still counts.
  return ready();
}

void Connection::onContextState(pa_context* c, void* self) {
  auto* conn = static_cast<Connection*>(self);
  if (c != conn->context_) return;  // a context being replaced
  const pa_context_state_t state = pa_context_get_state(c);
  {
    std::lock_guard g(conn->waitMutex_);
    if (state == PA_CONTEXT_READY) conn->contextReady_ = true;
    if (!PA_CONTEXT_IS_GOOD(state)) {
      conn->contextDead_ = true;
      conn->contextReady_ = false;
      // Losing the server counts as an event, so refresh(false) does not go on answering from the
      // old server's snapshot.
      ++conn->events_;
    }
  }
  conn->notify();
}

void Connection::onEvent(pa_context*, pa_subscription_event_type_t, uint32_t, void* self) {
  auto* conn = static_cast<Connection*>(self);
  {
    std::lock_guard g(conn->waitMutex_);
    ++conn->events_;
  }
  conn->notify();
}

void Connection::dropContextLocked() {
  if (!context_) return;
  // Callbacks are detached first, so the disconnect below does not re-enter onContextState.
  pa_context_set_state_callback(context_, nullptr, nullptr);
  pa_context_set_subscribe_callback(context_, nullptr, nullptr);
  pa_context_disconnect(context_);
  pa_context_unref(context_);
  context_ = nullptr;
  {
    std::lock_guard g(waitMutex_);
    contextDead_ = true;
    contextReady_ = false;
    // Wakes waiters whose operations belonged to this context; the event count below makes the
    // snapshot stale.
    ++contextGeneration_;
    ++events_;
  }
  notify();
}

bool Connection::ensureContext(Clock::time_point deadline, Failure* failure) {
  auto fail = [&](Failure why) {
    if (failure) *failure = why;
    return false;
  };
  if (!loop_) return fail(Failure::NoServer);
  {
    std::unique_lock w(waitMutex_);
    // Threads arriving during an attempt wait here, then normally find the ready context below
    // instead of connecting again.
    if (!wake_.wait_until(w, deadline, [&] { return !connecting_; })) return fail(Failure::Timeout);
    connecting_ = true;
  }
  struct Attempt {
    Connection* self;
    // Clears the flag on every return path; otherwise later callers would wait out their deadline.
    ~Attempt() {
      {
        std::lock_guard g(self->waitMutex_);
        self->connecting_ = false;
      }
      self->notify();
    }
  } attempt{this};

  lock();
  if (context_ && pa_context_get_state(context_) == PA_CONTEXT_READY) {
    unlock();
    return true;
  }
  dropContextLocked();
  pa_proplist* props = pa_proplist_new();
  pa_proplist_sets(props, PA_PROP_APPLICATION_NAME, "dn-platform");
  context_ = pa_context_new_with_proplist(pa_threaded_mainloop_get_api(loop_), "dn-platform", props);
  pa_proplist_free(props);
  if (!context_) {
    unlock();
    return fail(Failure::NoServer);
  }
  {
    std::lock_guard g(waitMutex_);
    // Must be reset before connecting, since dropContextLocked left it true and the wait below
    // would end at once.
    contextDead_ = false;
    contextReady_ = false;
    ++contextGeneration_;
    ++events_;
  }
  pa_context_set_state_callback(context_, &Connection::onContextState, this);
  pa_context_set_subscribe_callback(context_, &Connection::onEvent, this);
  // The server named by PULSE_SERVER or the client configuration; never spawn one.
  if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
    dropContextLocked();
    unlock();
    return fail(Failure::NoServer);
  }
  // The loop's thread needs this lock to carry the connection forward, so it is released before
  // waiting.
  unlock();

  bool dead = false;
  {
    std::unique_lock w(waitMutex_);
    wake_.wait_until(w, deadline, [&] { return contextReady_ || contextDead_; });
    dead = contextDead_;
    if (contextReady_) {
      // Callbacks take waitMutex_ while the main loop is locked. Holding it while locking the main
      // loop would reverse that order and could deadlock.
      w.unlock();
      lock();
      // Subscribed before any query of ours, on the same socket: every later reply comes
      // after the events the server sent before it.
      const auto mask = static_cast<pa_subscription_mask_t>(PA_SUBSCRIPTION_MASK_SINK | PA_SUBSCRIPTION_MASK_SOURCE |
                                                            PA_SUBSCRIPTION_MASK_SERVER);
      if (pa_operation* op = pa_context_subscribe(context_, mask, nullptr, nullptr)) pa_operation_unref(op);
      unlock();
      return true;
    }
  }
  lock();
  dropContextLocked();
  unlock();
  return fail(dead ? Failure::NoServer : Failure::Timeout);
}

pa_context* Connection::lockWithContext(Clock::time_point deadline, Failure* failure) {
  if (!ensureContext(deadline, failure)) return nullptr;
  lock();
  // The context can die between ensureContext's unlock and this lock, so its state is checked
  // again. On success the main loop stays locked and the caller must unlock it.
  if (context_ && pa_context_get_state(context_) == PA_CONTEXT_READY) return context_;
  unlock();
  if (failure) *failure = Failure::NoServer;
  return nullptr;
}

std::optional<Snapshot> Connection::refresh(bool sync, Failure* failure) {
  if (!sync) {
    const uint64_t seen = eventCount();
    std::lock_guard g(snapshotMutex_);
    if (snapshot_ && snapshotEvents_ == seen) return snapshot_;
  }
  const auto deadline = deadlineFromNow();
  // A second round only when an event arrived during the first (a device came or went).
  for (int round = 0; round < 2; ++round) {
    Fetch fetch;
    fetch.connection = this;
    pa_context* c = lockWithContext(deadline, failure);
    if (!c) return std::nullopt;
    // Read with the main loop locked, so no event can be counted between this and issuing the
    // queries.
    const uint64_t eventsBefore = eventCount();
    bool lists;
    {
      std::lock_guard g(snapshotMutex_);
      lists = !snapshot_ || snapshotEvents_ != eventsBefore;
    }
    // Lists that are not requested count as done, or the wait below could not succeed.
    if (!lists) fetch.sinksDone = fetch.sourcesDone = true;
    pa_operation* ops[3] = {pa_context_get_server_info(c, onServerInfo, &fetch),
                            lists ? pa_context_get_sink_info_list(c, onSink, &fetch) : nullptr,
                            lists ? pa_context_get_source_info_list(c, onSource, &fetch) : nullptr};
    const bool issued = ops[0] && (!lists || (ops[1] && ops[2]));
    unlock();
    const bool answered =
        issued && waitUntil([&] { return fetch.serverDone && fetch.sinksDone && fetch.sourcesDone; }, deadline);
    lock();
    for (pa_operation* op : ops) release(op);  // no callback of this fetch runs after this
    unlock();
    if (!answered || fetch.failed) {
      // Before the deadline, the cause is a lost connection, a query that could not be issued or
      // an error reply.
      if (failure) *failure = Clock::now() >= deadline ? Failure::Timeout : Failure::NoServer;
      return std::nullopt;
    }

    const uint64_t eventsAfter = eventCount();
    std::lock_guard g(snapshotMutex_);
    if (lists) {
      Snapshot fresh;
      auto byIndex = [](const Device& a, const Device& b) { return a.index < b.index; };
      std::sort(fetch.sinks.begin(), fetch.sinks.end(), byIndex);
      std::sort(fetch.sources.begin(), fetch.sources.end(), byIndex);
      fresh.devices = std::move(fetch.sinks);
      fresh.devices.insert(fresh.devices.end(), std::make_move_iterator(fetch.sources.begin()),
                           std::make_move_iterator(fetch.sources.end()));
      snapshot_ = std::move(fresh);
      // Events during the fetch may or may not be in it: the next call looks again.
      snapshotEvents_ = eventsBefore;
    }
    snapshot_->defaultSink = fetch.defaultSink;
    snapshot_->defaultSource = fetch.defaultSource;
    // Example: the snapshot reflects event 7, so round 0 asks only for server info. If event 8
    // arrives meanwhile, the counts differ and round 1 fetches the lists as well.
    if (lists || eventsAfter == snapshotEvents_ || round == 1) return snapshot_;
  }
  std::lock_guard g(snapshotMutex_);
  return snapshot_;
}

bool Connection::run(const Start& start, Failure* failure) {
  // One deadline covers both connecting and the operation itself.
  const auto deadline = deadlineFromNow();
  pa_context* c = lockWithContext(deadline, failure);
  if (!c) return false;
  Outcome outcome;
  outcome.connection = this;
  pa_operation* op = start(c, onSuccess, &outcome);
  unlock();
  const bool answered = op && waitUntil([&] { return outcome.done; }, deadline);
  lock();
  release(op);
  unlock();
  {
    std::lock_guard g(snapshotMutex_);
    // The largest uint64_t never matches a real count, so the next refresh fetches the lists. This
    // is done on a timeout too, since the server may have applied the change without its answer
    // arriving.
    snapshotEvents_ = ~uint64_t{0};  // what we changed is read back from the server
  }
  if (!answered) {
    // A null operation means libpulse did not accept the request, so nothing was waited for.
    if (failure) *failure = !op ? Failure::Refused : Clock::now() >= deadline ? Failure::Timeout : Failure::NoServer;
    return false;
  }
  if (!outcome.success && failure) *failure = Failure::Refused;
  return outcome.success;
}

}  // namespace platform::linuxdesk::pulse
