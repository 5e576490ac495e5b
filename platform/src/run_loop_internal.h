// Internal: the state the run loops, the dispatch queues and the host's main-loop
// descriptor share (run_loop.cpp, dispatch_queues.cpp, main_loop_descriptor.cpp). Not
// installed.
#pragma once

#include <platform/dispatch.h>

#include "main_loop_internal.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace platform {

namespace detail {

// A block that throws must not take the run loop or a worker thread down with it.
inline void runGuarded(const Block& block) noexcept {
  try {
    if (block) block();
  } catch (...) {
  }
}

}  // namespace detail

// A source's state: the loops that hold it, whether it was signalled since they served it.
struct RunLoopSource::State {
  std::mutex mutex;
  std::vector<std::weak_ptr<RunLoop::Impl>> loops;
  std::atomic<bool> signalled{false};
  std::atomic<bool> valid{true};
};

// A run loop's repeating timer (platform time).
struct TimerImpl final : RunLoopTimer {
  double every;
  double nextFire;
  RunLoopMode mode;
  std::function<void(RunLoopTimer&)> block;
  std::atomic<bool> valid{true};
  void invalidate() override { valid = false; }
  bool isValid() const override { return valid; }
  double interval() const override { return every; }
};

// The main queue's blocks, served by the main run loop.
struct MainQueueState {
  std::mutex mutex;
  std::deque<Block> blocks;
};
MainQueueState& mainQueueState();

// A run loop: its sources and timers, and the wait of runInMode.
struct RunLoop::Impl {
  std::mutex mutex;
  std::condition_variable cv;
  bool isMain = false;
  bool stopRequested = false;
  bool woken = false;
  std::vector<std::pair<std::shared_ptr<RunLoopSource>, RunLoopMode>> sources;
  std::vector<std::shared_ptr<TimerImpl>> timers;
  int wakerId = 0;

  void wake() {
    {
      std::lock_guard g(mutex);
      woken = true;
    }
    cv.notify_all();
    if (isMain) detail::mainLoopHasWork();
  }

  // The platform clock moved: a sleeping runInMode re-examines its timers. The host's
  // descriptor is left to the timer watcher, which signals only when a timer is due.
  void wakeForClock() {
    {
      std::lock_guard g(mutex);
      woken = true;
    }
    cv.notify_all();
  }
};

namespace detail {

// One pass of a run loop: the main queue's blocks queued when the pass began (main loop
// only), then the signalled sources, then the due timers. Returns how many it served;
// `handledSource` tells whether a source was performed.
int servePass(RunLoop::Impl& s, RunLoopMode mode, bool* handledSource);

}  // namespace detail

}  // namespace platform
