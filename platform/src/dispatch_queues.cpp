// Dispatch queues: the main queue (served by the main run loop), the global queues on one
// elastic worker pool, and delayed work handed to its queue by one timer thread.
#include <platform/clock.h>
#include <platform/dispatch.h>

#include "clock_internal.h"
#include "run_loop_internal.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace platform {

using detail::runGuarded;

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

}  // namespace platform
