// Threads, run loops, dispatch queues and timers: the execution contexts the libraries
// rely on. The main thread is the process's initial thread; its run loop drains the
// main queue in submission order. Global queues run work concurrently on a thread pool.
#pragma once

#include <platform/api.h>

#include <functional>
#include <memory>
#include <string>

namespace platform {

using Block = std::function<void()>;

// True on the process's initial thread.
PLATFORM_API bool isMainThread();

// ---- run loops ---------------------------------------------------------------------

enum class RunLoopMode { Default, Common };

enum class RunLoopResult { Finished = 1, Stopped = 2, TimedOut = 3, HandledSource = 4 };

// Something a run loop serves when signalled (the event tap's port, for instance).
class PLATFORM_API RunLoopSource {
 public:
  virtual ~RunLoopSource();
  // Called on the thread running the loop that holds this source, once per signal.
  virtual void perform() = 0;
  // Marks the source ready and wakes the loops holding it. Any thread.
  void signal();
  // After invalidation the source is never performed again and loops drop it.
  void invalidate();
  bool isValid() const;

  struct State;
  RunLoopSource();
  State& state() { return *state_; }

 private:
  std::shared_ptr<State> state_;
};

// A repeating timer on a run loop (NSTimer-style); invalidate to stop it.
class PLATFORM_API RunLoopTimer {
 public:
  virtual ~RunLoopTimer() = default;
  virtual void invalidate() = 0;
  virtual bool isValid() const = 0;
  virtual double interval() const = 0;
};

class PLATFORM_API RunLoop {
 public:
  // The calling thread's run loop, created on first use.
  static RunLoop& current();
  // The main thread's run loop.
  static RunLoop& main();

  void addSource(const std::shared_ptr<RunLoopSource>& source, RunLoopMode mode);
  void removeSource(const std::shared_ptr<RunLoopSource>& source, RunLoopMode mode);
  bool containsSource(const std::shared_ptr<RunLoopSource>& source) const;

  // Schedules `block` every `interval` seconds of platform time, first after one
  // interval. Must be called on the loop's own thread.
  std::shared_ptr<RunLoopTimer> scheduleRepeatingTimer(double interval, RunLoopMode mode,
                                                       std::function<void(RunLoopTimer&)> block);

  // Runs the loop on the calling thread (which must own it) for at most `seconds`:
  // serves signalled sources, due timers and (on the main loop) the main queue.
  // With returnAfterSourceHandled, returns after the first source was performed.
  RunLoopResult runInMode(RunLoopMode mode, double seconds, bool returnAfterSourceHandled);

  // Makes a running runInMode return early (any thread).
  void stop();
  // Wakes the loop so it re-examines its work (any thread).
  void wakeUp();

  struct Impl;
  explicit RunLoop(std::shared_ptr<Impl> impl);
  ~RunLoop();
  Impl& impl() { return *impl_; }

 private:
  std::shared_ptr<Impl> impl_;
};

// ---- dispatch queues ---------------------------------------------------------------

enum class QoS { UserInteractive, UserInitiated, Default, Utility, Background };

class PLATFORM_API DispatchQueue {
 public:
  virtual ~DispatchQueue() = default;
  // Runs `block` later; returns at once.
  virtual void async(Block block) = 0;
  // Runs `block` no earlier than `seconds` of platform time from now.
  void asyncAfter(double seconds, Block block);
  virtual bool isMain() const = 0;
  virtual std::string label() const = 0;
};

// The main queue, drained in order by the main run loop.
PLATFORM_API DispatchQueue& mainQueue();
// The global concurrent queue of a quality-of-service class.
PLATFORM_API DispatchQueue& globalQueue(QoS qos);

// Submits `block` to the main queue and blocks until the main loop has run it. Called on
// the main thread it runs the block inline rather than deadlocking.
PLATFORM_API void syncOnMain(Block block);

// A one-shot timer source: fires `block` on `queue` after `seconds` unless cancelled.
class PLATFORM_API OneShotTimer {
 public:
  virtual ~OneShotTimer() = default;
  virtual void cancel() = 0;
  virtual bool isCancelled() const = 0;
};
PLATFORM_API std::shared_ptr<OneShotTimer> scheduleOneShot(DispatchQueue& queue, double seconds, Block block);

// Test support: runs the main loop until `done()` holds or `timeoutSeconds` of real time
// pass; returns done(). Main thread only.
PLATFORM_API bool runMainUntil(const std::function<bool()>& done, double timeoutSeconds);

// Blocks until every block submitted to the global queues so far has finished, and the
// delayed blocks due by now have been handed to their queues (test support).
PLATFORM_API void drainGlobalQueues();

}  // namespace platform
