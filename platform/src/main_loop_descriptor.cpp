// The main loop's descriptor for hosts that run their own main loop (dnplatform.h): an
// eventfd readable whenever the main run loop has work, and one pass of serving it.
#include <platform/clock.h>
#include <platform/dispatch.h>

#include "clock_internal.h"
#include "main_loop_internal.h"
#include "run_loop_internal.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <limits>
#include <mutex>
#include <thread>

namespace platform {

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
