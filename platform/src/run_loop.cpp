// Run loops and their sources and timers; the main run loop also drains the main queue.
#include <platform/clock.h>
#include <platform/dispatch.h>

#include "clock_internal.h"
#include "run_loop_internal.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>

namespace platform {

bool isMainThread() { return static_cast<pid_t>(::syscall(SYS_gettid)) == ::getpid(); }

namespace {

bool modeServes(RunLoopMode running, RunLoopMode registered) {
  // Default is one of the common modes, so it serves both; a Common run serves all.
  (void)registered;
  return running == RunLoopMode::Default || running == RunLoopMode::Common;
}

}  // namespace

// ---- run-loop sources --------------------------------------------------------------

RunLoopSource::RunLoopSource() : state_(std::make_shared<State>()) {}
RunLoopSource::~RunLoopSource() = default;

bool RunLoopSource::isValid() const { return state_->valid.load(); }

void RunLoopSource::signal() {
  if (!state_->valid) return;
  state_->signalled = true;
  std::vector<std::shared_ptr<RunLoop::Impl>> loops;
  {
    std::lock_guard g(state_->mutex);
    for (auto& weak : state_->loops)
      if (auto loop = weak.lock()) loops.push_back(std::move(loop));
  }
  for (auto& loop : loops) loop->wake();
}

void RunLoopSource::invalidate() {
  state_->valid = false;
  signal();  // lets holding loops drop it promptly
}

// ---- run loops ---------------------------------------------------------------------

MainQueueState& mainQueueState() {
  static auto* s = new MainQueueState;
  return *s;
}

namespace {

std::shared_ptr<RunLoop::Impl> makeImpl(bool isMain) {
  auto impl = std::make_shared<RunLoop::Impl>();
  impl->isMain = isMain;
  std::weak_ptr<RunLoop::Impl> weak = impl;
  impl->wakerId = clock::detail::addWaker([weak] {
    if (auto loop = weak.lock()) loop->wakeForClock();
  });
  return impl;
}

struct ThreadLoop {
  std::unique_ptr<RunLoop> loop;
  ~ThreadLoop() {
    if (loop) clock::detail::removeWaker(loop->impl().wakerId);
  }
};

}  // namespace

RunLoop::RunLoop(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}
RunLoop::~RunLoop() = default;

RunLoop& RunLoop::main() {
  static auto* loop = new RunLoop(makeImpl(true));
  return *loop;
}

RunLoop& RunLoop::current() {
  if (isMainThread()) return main();
  thread_local ThreadLoop mine;
  if (!mine.loop) mine.loop = std::make_unique<RunLoop>(makeImpl(false));
  return *mine.loop;
}

void RunLoop::addSource(const std::shared_ptr<RunLoopSource>& source, RunLoopMode mode) {
  if (!source) return;
  {
    std::lock_guard g(impl_->mutex);
    for (auto& [held, heldMode] : impl_->sources)
      if (held == source) return;
    impl_->sources.emplace_back(source, mode);
  }
  {
    std::lock_guard g(source->state().mutex);
    source->state().loops.push_back(impl_);
  }
  impl_->wake();
}

void RunLoop::removeSource(const std::shared_ptr<RunLoopSource>& source, RunLoopMode) {
  if (!source) return;
  {
    std::lock_guard g(impl_->mutex);
    auto& v = impl_->sources;
    v.erase(std::remove_if(v.begin(), v.end(), [&](auto& e) { return e.first == source; }), v.end());
  }
  std::lock_guard g(source->state().mutex);
  auto& loops = source->state().loops;
  loops.erase(std::remove_if(loops.begin(), loops.end(),
                             [&](auto& w) {
                               auto l = w.lock();
                               return !l || l == impl_;
                             }),
              loops.end());
}

bool RunLoop::containsSource(const std::shared_ptr<RunLoopSource>& source) const {
  std::lock_guard g(impl_->mutex);
  for (auto& [held, mode] : impl_->sources)
    if (held == source) return true;
  return false;
}

std::shared_ptr<RunLoopTimer> RunLoop::scheduleRepeatingTimer(double interval, RunLoopMode mode,
                                                              std::function<void(RunLoopTimer&)> block) {
  auto timer = std::make_shared<TimerImpl>();
  // A non-positive period would spin; the real timer service clamps it to a tiny positive one.
  timer->every = interval > 0.0001 ? interval : 0.0001;
  timer->nextFire = clock::monotonic() + timer->every;
  timer->mode = mode;
  timer->block = std::move(block);
  {
    std::lock_guard g(impl_->mutex);
    impl_->timers.push_back(timer);
  }
  impl_->wake();
  return timer;
}

void RunLoop::stop() {
  {
    std::lock_guard g(impl_->mutex);
    impl_->stopRequested = true;
  }
  impl_->cv.notify_all();
}

void RunLoop::wakeUp() { impl_->wake(); }

namespace detail {

int servePass(RunLoop::Impl& s, RunLoopMode mode, bool* handledSource) {
  int served = 0;
  // Main queue: every block queued when this pass began, in order.
  if (s.isMain) {
    size_t count;
    {
      std::lock_guard g(mainQueueState().mutex);
      count = mainQueueState().blocks.size();
    }
    for (size_t i = 0; i < count; ++i) {
      Block block;
      {
        std::lock_guard g(mainQueueState().mutex);
        if (mainQueueState().blocks.empty()) break;
        block = std::move(mainQueueState().blocks.front());
        mainQueueState().blocks.pop_front();
      }
      detail::runGuarded(block);
      ++served;
    }
  }

  // Sources that were signalled.
  std::vector<std::shared_ptr<RunLoopSource>> ready;
  std::vector<std::shared_ptr<TimerImpl>> due;
  {
    std::lock_guard g(s.mutex);
    auto& v = s.sources;
    v.erase(std::remove_if(v.begin(), v.end(), [](auto& e) { return !e.first->isValid(); }), v.end());
    for (auto& [source, sourceMode] : v)
      if (modeServes(mode, sourceMode) && source->state().signalled.exchange(false)) ready.push_back(source);
    auto& t = s.timers;
    t.erase(std::remove_if(t.begin(), t.end(), [](auto& e) { return !e->isValid(); }), t.end());
    const double now = clock::monotonic();
    for (auto& timer : t)
      if (modeServes(mode, timer->mode) && timer->nextFire <= now) {
        timer->nextFire += timer->every;
        if (timer->nextFire <= now) timer->nextFire = now + timer->every;
        due.push_back(timer);
      }
  }
  for (auto& source : ready) {
    if (!source->isValid()) continue;
    try {
      source->perform();
    } catch (...) {
    }
    *handledSource = true;
    ++served;
  }
  for (auto& timer : due)
    if (timer->isValid()) {
      try {
        timer->block(*timer);
      } catch (...) {
      }
      ++served;
    }
  return served;
}

}  // namespace detail

RunLoopResult RunLoop::runInMode(RunLoopMode mode, double seconds, bool returnAfterSourceHandled) {
  Impl& s = *impl_;
  const double deadline = clock::monotonic() + (seconds > 0 ? seconds : 0);
  {
    std::lock_guard g(s.mutex);
    s.stopRequested = false;
  }
  for (;;) {
    bool handled = false;
    detail::servePass(s, mode, &handled);
    if (handled && returnAfterSourceHandled) return RunLoopResult::HandledSource;

    std::unique_lock lock(s.mutex);
    if (s.stopRequested) {
      s.stopRequested = false;
      return RunLoopResult::Stopped;
    }
    const double now = clock::monotonic();
    if (now >= deadline) return RunLoopResult::TimedOut;
    if (!s.isMain && s.sources.empty() && s.timers.empty()) return RunLoopResult::Finished;

    // Anything left to do right away?
    bool pending = false;
    if (s.isMain) {
      std::lock_guard g(mainQueueState().mutex);
      pending = !mainQueueState().blocks.empty();
    }
    for (auto& [source, sourceMode] : s.sources) pending = pending || source->state().signalled.load();
    if (pending || s.woken) {
      s.woken = false;
      if (pending) continue;
    }
    double wakeAt = deadline;
    for (auto& timer : s.timers)
      if (timer->isValid()) wakeAt = std::min(wakeAt, timer->nextFire);
    if (wakeAt > now) {
      s.cv.wait_for(lock, std::chrono::duration<double>(clock::detail::realSecondsUntil(wakeAt)),
                    [&] { return s.woken || s.stopRequested; });
      s.woken = false;
    }
  }
}

}  // namespace platform
