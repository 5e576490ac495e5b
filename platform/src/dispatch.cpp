#include <platform/clock.h>
#include <platform/dispatch.h>

#include "clock_internal.h"
#include "main_loop_internal.h"

#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <limits>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace platform {

bool isMainThread() { return static_cast<pid_t>(::syscall(SYS_gettid)) == ::getpid(); }

namespace {

// A block that throws must not take the run loop or a worker thread down with it.
void runGuarded(const Block& block) noexcept {
  try {
    if (block) block();
  } catch (...) {
  }
}

bool modeServes(RunLoopMode running, RunLoopMode registered) {
  // Default is one of the common modes, so it serves both; a Common run serves all.
  (void)registered;
  return running == RunLoopMode::Default || running == RunLoopMode::Common;
}

}  // namespace

// ---- run-loop sources --------------------------------------------------------------

struct RunLoopSource::State {
  std::mutex mutex;
  std::vector<std::weak_ptr<RunLoop::Impl>> loops;
  std::atomic<bool> signalled{false};
  std::atomic<bool> valid{true};
};

RunLoopSource::RunLoopSource() : state_(std::make_shared<State>()) {}
RunLoopSource::~RunLoopSource() = default;

bool RunLoopSource::isValid() const { return state_->valid.load(); }

// ---- run loops ---------------------------------------------------------------------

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

struct MainQueueState {
  std::mutex mutex;
  std::deque<Block> blocks;
};
MainQueueState& mainQueueState() {
  static auto* s = new MainQueueState;
  return *s;
}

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

namespace {

// One pass of a run loop: the main queue's blocks queued when the pass began (main loop
// only), then the signalled sources, then the due timers. Returns how many it served;
// `handledSource` tells whether a source was performed.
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
      runGuarded(block);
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

}  // namespace

RunLoopResult RunLoop::runInMode(RunLoopMode mode, double seconds, bool returnAfterSourceHandled) {
  Impl& s = *impl_;
  const double deadline = clock::monotonic() + (seconds > 0 ? seconds : 0);
  {
    std::lock_guard g(s.mutex);
    s.stopRequested = false;
  }
  for (;;) {
    bool handled = false;
    servePass(s, mode, &handled);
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

// ---- dispatch queues ---------------------------------------------------------------

void DispatchQueue::asyncAfter(double seconds, Block block) { scheduleOneShot(*this, seconds, std::move(block)); }

namespace {

class MainQueue final : public DispatchQueue {
 public:
  void async(Block block) override {
    {
      std::lock_guard g(mainQueueState().mutex);
      mainQueueState().blocks.push_back(std::move(block));
    }
    RunLoop::main().wakeUp();
  }
  bool isMain() const override { return true; }
  std::string label() const override { return "com.apple.main-thread"; }
};

// One elastic pool serves every global queue: a worker is added whenever work waits
// and every worker is busy, so blocking work cannot starve later requests; idle
// workers beyond the first few leave after a while.
class WorkerPool {
 public:
  void submit(Block block) {
    std::unique_lock lock(mutex_);
    queue_.push_back(std::move(block));
    ++outstanding_;
    if (idle_ == 0 && workers_ < kMaxWorkers) {
      ++workers_;
      std::thread([this] { work(); }).detach();
    } else {
      cv_.notify_one();
    }
  }

  void waitIdle() {
    std::unique_lock lock(mutex_);
    doneCv_.wait(lock, [&] { return outstanding_ == 0; });
  }

 private:
  static constexpr int kMaxWorkers = 64;
  static constexpr int kKeptWorkers = 4;

  void work() {
    std::unique_lock lock(mutex_);
    for (;;) {
      if (queue_.empty()) {
        ++idle_;
        bool got = cv_.wait_for(lock, std::chrono::seconds(5), [&] { return !queue_.empty(); });
        --idle_;
        if (!got && workers_ > kKeptWorkers) {
          --workers_;
          return;
        }
        continue;
      }
      Block block = std::move(queue_.front());
      queue_.pop_front();
      lock.unlock();
      runGuarded(block);
      block = nullptr;  // release captures before reporting completion
      lock.lock();
      if (--outstanding_ == 0) doneCv_.notify_all();
    }
  }

  std::mutex mutex_;
  std::condition_variable cv_;
  std::condition_variable doneCv_;
  std::deque<Block> queue_;
  int workers_ = 0;
  int idle_ = 0;
  long outstanding_ = 0;
};

WorkerPool& pool() {
  static auto* p = new WorkerPool;
  return *p;
}

class GlobalQueue final : public DispatchQueue {
 public:
  explicit GlobalQueue(std::string label) : label_(std::move(label)) {}
  void async(Block block) override { pool().submit(std::move(block)); }
  bool isMain() const override { return false; }
  std::string label() const override { return label_; }

 private:
  std::string label_;
};

// Delayed work: one thread hands each block to its queue when platform time reaches
// its deadline (it wakes early when the clock is advanced).
class TimerService {
 public:
  struct Entry final : OneShotTimer {
    DispatchQueue* queue;
    Block block;
    std::atomic<bool> cancelled{false};
    void cancel() override { cancelled = true; }
    bool isCancelled() const override { return cancelled; }
  };

  TimerService() {
    clock::detail::addWaker([this] {
      { std::lock_guard g(mutex_); }
      cv_.notify_all();
    });
    std::thread([this] { run(); }).detach();
  }

  std::shared_ptr<OneShotTimer> add(DispatchQueue& queue, double seconds, Block block) {
    auto entry = std::make_shared<Entry>();
    entry->queue = &queue;
    entry->block = std::move(block);
    const double due = clock::monotonic() + (seconds > 0 ? seconds : 0);
    {
      std::lock_guard g(mutex_);
      entries_.emplace(due, entry);
      ++pending_;
    }
    cv_.notify_all();
    return entry;
  }

  // Waits until nothing due by now is still waiting to be handed over: none left among the
  // entries, and none taken from them but not yet in its queue.
  void waitDueHandedOver() {
    std::unique_lock lock(mutex_);
    const double now = clock::monotonic();
    doneCv_.wait(lock, [&] { return handingOver_ == 0 && (entries_.empty() || entries_.begin()->first > now); });
  }

 private:
  void run() {
    std::unique_lock lock(mutex_);
    for (;;) {
      if (entries_.empty()) {
        doneCv_.notify_all();
        cv_.wait(lock);
        continue;
      }
      auto first = entries_.begin();
      const double now = clock::monotonic();
      if (first->first > now) {
        doneCv_.notify_all();
        cv_.wait_for(lock, std::chrono::duration<double>(clock::detail::realSecondsUntil(first->first)));
        continue;
      }
      auto entry = first->second;
      entries_.erase(first);
      // Counted until it is in its queue: a waiter that saw the entry gone while it was
      // still on its way returned early, and the block ran a drain of the main queue later
      // than the one that was to run it.
      ++handingOver_;
      lock.unlock();
      if (!entry->cancelled) {
        // The block is handed over; the entry keeps nothing that could outlive it.
        Block block = std::move(entry->block);
        auto keep = entry;
        entry->queue->async([keep, block = std::move(block)] {
          if (!keep->cancelled) block();
        });
      }
      lock.lock();
      --handingOver_;
    }
  }

  std::mutex mutex_;
  std::condition_variable cv_;
  std::condition_variable doneCv_;
  std::multimap<double, std::shared_ptr<Entry>> entries_;
  long pending_ = 0;
  int handingOver_ = 0;  // taken from entries_, not yet in its queue
};

TimerService& timers() {
  static auto* t = new TimerService;
  return *t;
}

}  // namespace

DispatchQueue& mainQueue() {
  static auto* q = new MainQueue;
  return *q;
}

DispatchQueue& globalQueue(QoS qos) {
  static auto* queues = new GlobalQueue[5]{
      GlobalQueue("com.apple.root.user-interactive-qos"), GlobalQueue("com.apple.root.user-initiated-qos"),
      GlobalQueue("com.apple.root.default-qos"), GlobalQueue("com.apple.root.utility-qos"),
      GlobalQueue("com.apple.root.background-qos")};
  return queues[static_cast<int>(qos)];
}

void syncOnMain(Block block) {
  if (isMainThread()) {
    runGuarded(block);
    return;
  }
  struct Done {
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
  };
  auto done = std::make_shared<Done>();
  mainQueue().async([done, &block] {
    runGuarded(block);
    {
      std::lock_guard g(done->m);
      done->done = true;
    }
    done->cv.notify_all();
  });
  std::unique_lock lock(done->m);
  done->cv.wait(lock, [&] { return done->done; });
}

std::shared_ptr<OneShotTimer> scheduleOneShot(DispatchQueue& queue, double seconds, Block block) {
  return timers().add(queue, seconds, std::move(block));
}

bool runMainUntil(const std::function<bool()>& done, double timeoutSeconds) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeoutSeconds);
  while (!done()) {
    if (std::chrono::steady_clock::now() >= until) return done();
    RunLoop::main().runInMode(RunLoopMode::Default, 0.005, false);
  }
  return true;
}

void drainGlobalQueues() {
  timers().waitDueHandedOver();
  pool().waitIdle();
}

// ---- the main loop's descriptor for hosts (dnplatform.h) -----------------------------

namespace {

// The host's eventfd and the thread that watches the main loop's timers: it makes the
// descriptor readable when one falls due (platform time, so an advanced clock counts), so
// a host needs no timer of its own.
struct HostDescriptor {
  std::atomic<int> fd{-1};
  std::mutex mutex;
  std::condition_variable cv;
  bool changed = false;  // timers, the clock or the served work changed: recompute
  // Held by the watcher from reading the timers to signalling, and by dispatch from
  // clearing the descriptor to serving: a timer the watcher found due is either signalled
  // before dispatch clears it, or seen already served. Without it, a signal computed before
  // dispatch served the timer could land after, leaving the descriptor readable with
  // nothing to serve. Recursive: served work may call dispatch again.
  std::recursive_mutex signalling;
};

HostDescriptor& hostDescriptor() {
  static auto* h = new HostDescriptor;
  return *h;
}

void makeReadable(int fd) {
  const uint64_t one = 1;
  // A full counter (never reached) or a closed descriptor leaves nothing to do.
  [[maybe_unused]] ssize_t written = ::write(fd, &one, sizeof one);
}

void noteChange() {
  HostDescriptor& h = hostDescriptor();
  {
    std::lock_guard g(h.mutex);
    h.changed = true;
  }
  h.cv.notify_all();
}

// The platform time the main loop's next timer falls due (infinity when none).
double nextMainTimer() {
  RunLoop::Impl& s = RunLoop::main().impl();
  std::lock_guard g(s.mutex);
  double next = std::numeric_limits<double>::infinity();
  for (auto& timer : s.timers)
    if (timer->isValid()) next = std::min(next, timer->nextFire);
  return next;
}

// Whether the main loop has anything to serve right now.
bool mainHasWork() {
  {
    std::lock_guard g(mainQueueState().mutex);
    if (!mainQueueState().blocks.empty()) return true;
  }
  RunLoop::Impl& s = RunLoop::main().impl();
  std::lock_guard g(s.mutex);
  for (auto& [source, mode] : s.sources)
    if (source->isValid() && source->state().signalled.load()) return true;
  const double now = clock::monotonic();
  for (auto& timer : s.timers)
    if (timer->isValid() && timer->nextFire <= now) return true;
  return false;
}

void watchTimers(int fd) {
  HostDescriptor& h = hostDescriptor();
  std::unique_lock lock(h.mutex);
  for (;;) {
    h.changed = false;
    lock.unlock();
    double next;
    bool due;
    {
      std::lock_guard signalling(h.signalling);
      next = nextMainTimer();
      due = next <= clock::monotonic();
      if (due) makeReadable(fd);
    }
    lock.lock();
    if (h.changed) continue;
    // A due timer stays due until served: wait for the next change rather than spin.
    if (due || next == std::numeric_limits<double>::infinity())
      h.cv.wait(lock, [&] { return h.changed; });
    else
      h.cv.wait_for(lock, std::chrono::duration<double>(clock::detail::realSecondsUntil(next)),
                    [&] { return h.changed; });
  }
}

}  // namespace

namespace detail {

void mainLoopHasWork() {
  HostDescriptor& h = hostDescriptor();
  const int fd = h.fd.load(std::memory_order_acquire);
  if (fd < 0) return;
  makeReadable(fd);
  noteChange();
}

int mainLoopFd() {
  HostDescriptor& h = hostDescriptor();
  static std::mutex creation;
  std::lock_guard g(creation);
  int fd = h.fd.load(std::memory_order_acquire);
  if (fd >= 0) return fd;
  fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (fd < 0) return -1;
  clock::detail::addWaker([] { noteChange(); });
  h.fd.store(fd, std::memory_order_release);
  std::thread([fd] { watchTimers(fd); }).detach();
  // Work queued before the host asked shows at once.
  if (mainHasWork()) makeReadable(fd);
  return fd;
}

int dispatchMainLoop() {
  if (!isMainThread()) return -1;
  HostDescriptor& h = hostDescriptor();
  const int fd = h.fd.load(std::memory_order_acquire);
  std::unique_lock signalling(h.signalling);
  if (fd >= 0) {
    // Cleared before serving: work that arrives meanwhile makes it readable again.
    uint64_t count = 0;
    [[maybe_unused]] ssize_t got = ::read(fd, &count, sizeof count);
  }
  bool handled = false;
  const int served = servePass(RunLoop::main().impl(), RunLoopMode::Default, &handled);
  if (fd >= 0) {
    // What the served work queued (or a timer that fell due meanwhile) asks for another call.
    if (mainHasWork()) makeReadable(fd);
    signalling.unlock();
    noteChange();
  }
  return served;
}

}  // namespace detail

}  // namespace platform
