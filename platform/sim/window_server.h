// The simulated window server: one delivery thread takes key events (posted by programs
// or typed on the user's keyboard) in order from a FIFO queue, passes each through the
// event taps, newest first, and hands what no tap swallowed to the focused application.
// Internal to the platform library.
#pragma once

#include <platform/dispatch.h>
#include <platform/events.h>

#include <bitset>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

namespace platform::sim::ws {

struct Delivery;
class TapSource;

// The window server's record of one tap. The tap handle and the tap's run-loop source
// share it, so an event in flight keeps it alive however the tap's owner lets go.
struct TapState {
  // Fixed at creation.
  int location = events::kHIDEventTap;
  bool listenOnly = false;
  uint64_t mask = 0;
  events::TapCallback callback = nullptr;
  void* userInfo = nullptr;

  // Guarded by the window server's mutex.
  bool enabled = true;
  bool invalid = false;
  std::shared_ptr<Delivery> request;  // the event the tap's loop must answer now
  std::deque<uint32_t> notices;       // disable notices not yet delivered
  std::weak_ptr<TapSource> source;
};

// The run-loop source of a tap: performing it runs the tap's callback.
class TapSource final : public RunLoopSource {
 public:
  explicit TapSource(std::shared_ptr<TapState> tap) : tap_(std::move(tap)) {}
  void perform() override;
  const std::shared_ptr<TapState>& tap() const { return tap_; }

 private:
  std::shared_ptr<TapState> tap_;
};

class WindowServer {
 public:
  static WindowServer& shared();

  // ---- taps ----
  // Null when taps are refused.
  std::shared_ptr<TapState> createTap(int location, int placement, int options, uint64_t mask,
                                      events::TapCallback callback, void* userInfo);
  void enable(TapState& tap, bool enable);
  bool isEnabled(const TapState& tap);
  std::shared_ptr<RunLoopSource> sourceFor(const std::shared_ptr<TapState>& tap);
  void invalidate(TapState& tap);
  // Runs on the loop holding the tap's source: answers the pending event, then notices.
  void serve(const std::shared_ptr<TapState>& tap);

  // ---- events ----
  void post(int location, const events::Event& event);
  bool pressKey(int keyCode, bool down, uint64_t extraFlags);

  bool isIdle();
  bool waitIdle(double realSeconds);
  bool runMainUntilIdle(double realSeconds);

  std::vector<events::Event> postedEvents();
  void clearPostedEvents();
  int tapCount(bool enabledOnly);
  void disableTapsByUserInput();
  void setTapTimeout(double seconds);
  void setRefuseTaps(bool refuse);
  // Applies a loaded desktop's settings; the user's keyboard starts with no key held.
  void applyScenario(double tapTimeout, bool refuseTaps);

 private:
  WindowServer();
  struct Queued {
    events::Event event;
    int location;
  };
  void enqueueLocked(const events::Event& event, int location);
  void run();
  // Passes `event` through the taps; false when one swallowed it.
  bool passTaps(std::unique_lock<std::mutex>& lock, events::Event& event, int location);
  std::vector<std::shared_ptr<TapState>> liveTapsLocked();
  uint64_t heldFlagsLocked() const;

  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Queued> queue_;
  bool busy_ = false;
  uint64_t enqueued_ = 0;
  std::vector<std::weak_ptr<TapState>> taps_;  // head (newest) first
  double tapTimeout_ = 1.0;
  bool refuseTaps_ = false;
  std::deque<events::Event> posted_;
  std::bitset<256> held_;
  bool capsLock_ = false;
};

}  // namespace platform::sim::ws
