#include <platform/clock.h>

#include "clock_internal.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <limits>
#include <map>
#include <mutex>

namespace platform::clock {
namespace {

// Offset added by `advance`, in nanoseconds.
std::atomic<long long> gOffsetNanos{0};

struct Wakers {
  std::mutex mutex;
  std::map<int, std::function<void()>> functions;
  int nextId = 1;
};
Wakers& wakers() {
  static auto* w = new Wakers;  // never destroyed: waits may run during exit
  return *w;
}

double offsetSeconds() { return static_cast<double>(gOffsetNanos.load(std::memory_order_acquire)) / 1e9; }

}  // namespace

double now() {
  auto since = std::chrono::system_clock::now().time_since_epoch();
  return std::chrono::duration<double>(since).count() + offsetSeconds();
}

double absoluteTime() { return now() - 978307200.0; }

double monotonic() {
  auto since = std::chrono::steady_clock::now().time_since_epoch();
  return std::chrono::duration<double>(since).count() + offsetSeconds();
}

unsigned long long hostTimeNanos() {
  auto since = std::chrono::steady_clock::now().time_since_epoch();
  return static_cast<unsigned long long>(std::chrono::duration_cast<std::chrono::nanoseconds>(since).count() +
                                         gOffsetNanos.load(std::memory_order_acquire));
}

void advance(double seconds) {
  if (!(seconds > 0)) return;
  // The offset saturates at about 146 years: a step beyond what a long long of nanoseconds
  // holds (a scenario's absurd call cost, say) pins the clock far ahead rather than
  // overflowing, and the host-time sum stays representable too.
  constexpr long long kMaxOffsetNanos = std::numeric_limits<long long>::max() / 2;
  const double step = seconds * 1e9;
  long long current = gOffsetNanos.load(std::memory_order_acquire);
  long long next;
  do {
    const double room = static_cast<double>(kMaxOffsetNanos - current);
    next = step >= room ? kMaxOffsetNanos : current + static_cast<long long>(step);
  } while (!gOffsetNanos.compare_exchange_weak(current, next, std::memory_order_acq_rel));
  // Wakers run under the registry lock so none is removed (and its waiter gone) mid-call;
  // hence nobody may register or remove a waker while holding the mutex its waker takes.
  std::lock_guard lock(wakers().mutex);
  for (auto& [id, wake] : wakers().functions) wake();
}

double advancedBy() { return offsetSeconds(); }

void sleepFor(double seconds) {
  if (!(seconds > 0)) return;
  const double deadline = monotonic() + seconds;
  std::mutex m;
  std::condition_variable cv;
  int id = detail::addWaker([&] {
    { std::lock_guard g(m); }
    cv.notify_all();
  });
  std::unique_lock lock(m);
  while (monotonic() < deadline) {
    cv.wait_for(lock, std::chrono::duration<double>(detail::realSecondsUntil(deadline)));
  }
  lock.unlock();
  detail::removeWaker(id);
}

namespace detail {

int addWaker(std::function<void()> waker) {
  std::lock_guard lock(wakers().mutex);
  int id = wakers().nextId++;
  wakers().functions.emplace(id, std::move(waker));
  return id;
}

void removeWaker(int id) {
  std::lock_guard lock(wakers().mutex);
  wakers().functions.erase(id);
}

double realSecondsUntil(double deadline) {
  double left = deadline - monotonic();
  return left > 0 ? left : 0.0;
}

}  // namespace detail
}  // namespace platform::clock
