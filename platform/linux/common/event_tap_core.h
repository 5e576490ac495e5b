// What the Linux keyboard taps (x11/event_tap.cpp, evdev/event_tap.cpp) share: the
// device-independent flag of each modifier key, and the part of a tap that its reading
// thread, its handle and its run-loop source share: the callback, the events waiting for
// it (served in order on the loop that holds the source), the verdicts going back to the
// thread, the handle that ends the thread, and the interface functions that do not depend
// on the mechanism. Header-only: the taps live in the platform library alone (they use its
// run loops). Not installed.
#pragma once

#include <platform/dispatch.h>
#include <platform/events.h>

#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

namespace platform::linuxdesk::taps {

// The device-independent flag a modifier key (macOS code) sets; 0 for other keys.
inline uint64_t modifierFlag(uint16_t macCode) {
  namespace ev = platform::events;
  switch (macCode) {
    case 54: case 55: return ev::kFlagMaskCommand;
    case 56: case 60: return ev::kFlagMaskShift;
    case 58: case 61: return ev::kFlagMaskAlternate;
    case 59: case 62: return ev::kFlagMaskControl;
    case 57: return ev::kFlagMaskAlphaShift;
    case 63: return ev::kFlagMaskSecondaryFn;
    default: return 0;
  }
}

// One event waiting for the callback; sequence 0 when no verdict is waited for.
struct Pending {
  platform::events::Event event;
  uint64_t sequence = 0;
};

// A tap's shared state. The mechanism's core derives from it, adds what its thread reads,
// and says what a verdict does (verdictLocked).
struct CoreBase {
  platform::events::TapCallback callback = nullptr;
  void* userInfo = nullptr;
  int wakeFd = -1;  // wakes the tap's thread
  std::thread thread;

  std::mutex mutex;
  bool enabled = false;
  bool invalid = false;
  std::deque<Pending> queue;
  std::weak_ptr<platform::RunLoopSource> source;

  CoreBase() = default;
  CoreBase(const CoreBase&) = delete;
  CoreBase& operator=(const CoreBase&) = delete;
  virtual ~CoreBase() {
    if (wakeFd >= 0) ::close(wakeFd);
  }

  bool openWake() {
    wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    return wakeFd >= 0;
  }
  void wake() {
    const uint64_t one = 1;
    [[maybe_unused]] auto n = ::write(wakeFd, &one, sizeof one);
  }
  void drainWake() {
    uint64_t count;
    [[maybe_unused]] auto n = ::read(wakeFd, &count, sizeof count);
  }
  void signalSource() {
    if (auto s = source.lock()) s->signal();
  }

  // The tap turns itself off and the callback hears why (`type`: the timeout or the
  // user-input notice); nothing queued before it is delivered (the caller holds the mutex).
  void noticeLocked(uint32_t type) {
    enabled = false;
    queue.clear();
    Pending notice;
    notice.event.type = type;
    queue.push_back(notice);
    signalSource();
  }

  // The callback passed (or swallowed) the event numbered `sequence` (the caller holds the mutex).
  virtual void verdictLocked(uint64_t sequence, bool passed) = 0;

  // Runs the callback for every queued event (on the loop holding the source).
  void deliver() {
    namespace ev = platform::events;
    while (true) {
      Pending pending;
      {
        std::lock_guard lock(mutex);
        if (queue.empty() || invalid) return;
        pending = queue.front();
        queue.pop_front();
        const bool notice =
            pending.event.type == ev::kEventTapDisabledByTimeout || pending.event.type == ev::kEventTapDisabledByUserInput;
        if (!notice && !enabled) continue;
      }
      ev::Event* result = callback ? callback(nullptr, pending.event.type, &pending.event, userInfo) : &pending.event;
      if (pending.sequence == 0) continue;
      {
        std::lock_guard lock(mutex);
        verdictLocked(pending.sequence, result != nullptr);
      }
      wake();
    }
  }
};

// The tap the interface hands out: ends the thread when invalidated or released.
template <class Core>
class Tap final : public platform::events::EventTap {
 public:
  explicit Tap(std::shared_ptr<Core> core) : core_(std::move(core)) {}
  ~Tap() override { stop(); }
  Core& core() const { return *core_; }
  const std::shared_ptr<Core>& shared() const { return core_; }
  void stop() {
    {
      std::lock_guard lock(core_->mutex);
      core_->invalid = true;
    }
    core_->wake();
    if (core_->thread.joinable() && core_->thread.get_id() != std::this_thread::get_id()) core_->thread.join();
  }

 private:
  std::shared_ptr<Core> core_;
};

class TapSource final : public platform::RunLoopSource {
 public:
  explicit TapSource(std::weak_ptr<CoreBase> core) : core_(std::move(core)) {}
  void perform() override {
    if (auto core = core_.lock()) core->deliver();
  }

 private:
  std::weak_ptr<CoreBase> core_;
};

template <class Core>
Tap<Core>* ours(platform::events::EventTap& tap) {
  return dynamic_cast<Tap<Core>*>(&tap);
}

template <class Core>
bool isEnabled(const platform::events::EventTap& tap) {
  auto* t = dynamic_cast<const Tap<Core>*>(&tap);
  if (!t) return false;
  std::lock_guard lock(t->core().mutex);
  return t->core().enabled && !t->core().invalid;
}

template <class Core>
std::shared_ptr<platform::RunLoopSource> runLoopSource(platform::events::EventTap& tap) {
  auto* t = ours<Core>(tap);
  if (!t) return nullptr;
  auto source = std::make_shared<TapSource>(t->shared());
  std::lock_guard lock(t->core().mutex);
  t->core().source = source;
  return source;
}

template <class Core>
void invalidate(platform::events::EventTap& tap) {
  if (auto* t = ours<Core>(tap)) t->stop();
}

}  // namespace platform::linuxdesk::taps
