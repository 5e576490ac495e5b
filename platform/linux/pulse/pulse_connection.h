// The process's one connection to the PulseAudio server (or PipeWire's pulse server),
// through libpulse's asynchronous API on a threaded main loop of its own.
//
// Started lazily by the first call that needs the server. Every wait on the server is
// bounded by kServerTimeoutSeconds (2 s): connecting, each query and each change. A server
// that is gone, stopped or killed mid-call makes the call fail within that bound; the next
// call connects afresh. Safe to call from any thread at the same time; no call may be made
// from the main loop's own thread (libpulse callbacks), which none of ours do.
//
// Device state is kept as a snapshot refreshed by server events (sinks, sources, server):
// `refresh(sync=true)` makes one round trip to the server first, so every event the
// server sent before the call has been seen, and a device plugged in or removed just
// before shows up; `refresh(sync=false)` answers from the snapshot unless an event arrived
// since it was taken.
#pragma once

#include <pulse/pulseaudio.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace platform::linuxdesk::pulse {

inline constexpr double kServerTimeoutSeconds = 2.0;

using Clock = std::chrono::steady_clock;
inline Clock::time_point deadlineFromNow() {
  return Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(kServerTimeoutSeconds));
}

// One sink or source as the server described it.
struct Device {
  bool isSink = false;
  uint32_t index = 0;
  std::string name;         // the server's name (unique while the device exists)
  std::string description;  // what users see
  std::optional<std::string> vendor;   // device.vendor.name
  std::optional<std::string> product;  // device.product.name
  std::string bus;                     // device.bus
  std::string formFactor;              // device.form_factor
  bool hardware = false;               // PA_SINK_HARDWARE / PA_SOURCE_HARDWARE
  bool monitor = false;                // a sink's monitor source
  uint32_t channels = 0;
  uint32_t rate = 0;
  double volume = 0;  // average of the channel volumes, PA_VOLUME_NORM = 1.0
  bool mute = false;
  int state = 0;      // pa_sink_state_t / pa_source_state_t
};

struct Snapshot {
  std::vector<Device> devices;  // sinks, then sources, each in index order
  std::string defaultSink;
  std::string defaultSource;
};

// Why a call got no answer.
enum class Failure { NoServer, Timeout, Refused };

class Connection {
 public:
  static Connection& instance();

  // The current device state (see the file comment). Nothing when the server cannot be
  // reached within the bound.
  std::optional<Snapshot> refresh(bool sync, Failure* failure = nullptr);

  // Runs `start` with the main loop locked and a live context; `start` issues one
  // operation that reports through the given success callback and its user data. Waits
  // for it within the bound; on timeout the operation is cancelled. Returns whether the
  // server reported success. Afterwards the snapshot is taken afresh.
  using Start = std::function<pa_operation*(pa_context*, pa_context_success_cb_t, void*)>;
  bool run(const Start& start, Failure* failure = nullptr);

  // For a stream's owner: the main loop lock together with the live context (null when
  // there is no connection within the deadline; the lock is then not held).
  pa_context* lockWithContext(Clock::time_point deadline, Failure* failure);
  void lock();
  void unlock();
  // The waiters' mutex: callbacks change what a waiter looks at under it, then notify().
  std::mutex& waitMutex() { return waitMutex_; }
  void notify();
  // Waits, with the main loop not locked, until `ready` (checked under the waiters' mutex)
  // or the deadline, or the connection dies; returns `ready()`.
  bool waitUntil(const std::function<bool()>& ready, Clock::time_point deadline);

  // Counts server events; tests read it to see that events arrive.
  uint64_t eventCount() const;

 private:
  Connection();
  bool ensureContext(Clock::time_point deadline, Failure* failure);  // main loop not locked
  void dropContextLocked();                                          // main loop locked
  static void onContextState(pa_context* c, void* self);
  static void onEvent(pa_context* c, pa_subscription_event_type_t t, uint32_t idx, void* self);

  pa_threaded_mainloop* loop_ = nullptr;
  pa_context* context_ = nullptr;   // guarded by the main loop lock

  // Waiters: every callback signals through these.
  mutable std::mutex waitMutex_;
  std::condition_variable wake_;
  uint64_t contextGeneration_ = 0;  // bumped when a context is made or dies
  bool connecting_ = false;         // one connection attempt at a time
  bool contextReady_ = false;
  bool contextDead_ = true;
  uint64_t events_ = 0;             // server events seen (and context changes)

  // The snapshot and the event count it reflects.
  std::mutex snapshotMutex_;
  std::optional<Snapshot> snapshot_;
  uint64_t snapshotEvents_ = ~uint64_t{0};
};

}  // namespace platform::linuxdesk::pulse
