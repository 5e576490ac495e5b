#include "window_server.h"

#include <platform/accessibility.h>
#include <platform/clock.h>

#include "clock_internal.h"
#include "sim_internal.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <stdexcept>
#include <thread>

namespace platform::sim::ws {

using events::Event;

// One event handed to one tap, answered by the tap's loop or given up by the server.
struct Delivery {
  Event event;
  bool taken = false;      // the callback is running
  bool done = false;       // the callback answered
  bool abandoned = false;  // the server went on without the answer
  bool late = false;       // answered after the deadline: counts as a timeout
  bool swallowed = false;
  double deadline = 0;     // platform monotonic time
  Event result;
};

namespace {

constexpr int kTapPlacementTail = 1;
constexpr int kTapOptionListenOnly = 1;
constexpr int kLastTapLocation = 2;  // HID, session, annotated session
constexpr size_t kPostedLogLimit = 10000;
constexpr double kMaxTapTimeout = 3600;

uint64_t modifierFlag(int keyCode) {
  switch (keyCode) {
    case 54:
    case 55:
      return events::kFlagMaskCommand;
    case 56:
    case 60:
      return events::kFlagMaskShift;
    case 58:
    case 61:
      return events::kFlagMaskAlternate;
    case 59:
    case 62:
      return events::kFlagMaskControl;
    case 63:
    case 179:
      return events::kFlagMaskSecondaryFn;
    default:
      return 0;
  }
}

constexpr int kCapsLock = 57;

events::Event* invokeCallback(TapState& tap, uint32_t type, events::Event* event) {
  try {
    return tap.callback(&tap, type, event, tap.userInfo);
  } catch (...) {
    return event;  // a callback that throws passes the event on
  }
}

bool validTimeout(double seconds) { return std::isfinite(seconds) && seconds > 0; }

}  // namespace

void TapSource::perform() { WindowServer::shared().serve(tap_); }

WindowServer& WindowServer::shared() {
  static auto* server = new WindowServer;  // never destroyed: its thread serves until exit
  return *server;
}

WindowServer::WindowServer() {
  // Waiting for a tap's answer is measured in platform time: wake when the clock jumps.
  clock::detail::addWaker([this] {
    { std::lock_guard g(mutex_); }
    changed_.notify_all();
  });
  std::thread([this] { run(); }).detach();
}

// ---- taps ------------------------------------------------------------------------------

std::shared_ptr<TapState> WindowServer::createTap(int location, int placement, int options, uint64_t mask,
                                                  events::TapCallback callback, void* userInfo) {
  if (!callback || location < events::kHIDEventTap || location > kLastTapLocation) return nullptr;
  {
    std::lock_guard lock(mutex_);
    if (refuseTaps_) return nullptr;
  }
  // The window server only lets trusted processes watch and alter the user's keystrokes.
  if (!ax::isProcessTrusted()) return nullptr;

  auto tap = std::make_shared<TapState>();
  tap->location = location;
  tap->listenOnly = (options & kTapOptionListenOnly) != 0;
  tap->mask = mask;
  tap->callback = callback;
  tap->userInfo = userInfo;
  std::lock_guard lock(mutex_);
  liveTapsLocked();  // prunes taps that are gone
  if (placement == kTapPlacementTail)
    taps_.push_back(tap);
  else
    taps_.insert(taps_.begin(), tap);
  return tap;
}

void WindowServer::enable(TapState& tap, bool enable) {
  {
    std::lock_guard lock(mutex_);
    if (tap.invalid) return;
    tap.enabled = enable;
  }
  changed_.notify_all();
}

bool WindowServer::isEnabled(const TapState& tap) {
  std::lock_guard lock(mutex_);
  return tap.enabled && !tap.invalid;
}

std::shared_ptr<RunLoopSource> WindowServer::sourceFor(const std::shared_ptr<TapState>& tap) {
  std::lock_guard lock(mutex_);
  if (tap->invalid) return nullptr;
  // One source per tap, as one port has one run-loop source.
  if (auto existing = tap->source.lock()) return existing;
  auto source = std::make_shared<TapSource>(tap);
  tap->source = source;
  if (tap->request || !tap->notices.empty()) source->signal();
  return source;
}

void WindowServer::invalidate(TapState& tap) {
  std::shared_ptr<TapSource> source;
  {
    std::lock_guard lock(mutex_);
    if (tap.invalid) return;
    tap.invalid = true;
    tap.enabled = false;
    if (tap.request) tap.request->abandoned = true;  // an answer still to come counts for nothing
    tap.request.reset();
    tap.notices.clear();
    source = tap.source.lock();
    liveTapsLocked();
  }
  changed_.notify_all();
  if (source) source->invalidate();
}

void WindowServer::serve(const std::shared_ptr<TapState>& tap) {
  std::unique_lock lock(mutex_);
  // Notices first: any event handed over later came after them.
  while (!tap->invalid && !tap->notices.empty()) {
    const uint32_t type = tap->notices.front();
    tap->notices.pop_front();
    lock.unlock();
    Event notice;
    notice.type = type;
    invokeCallback(*tap, type, &notice);
    lock.lock();
  }
  if (tap->invalid || !tap->enabled || !tap->request || tap->request->taken) return;
  std::shared_ptr<Delivery> delivery = tap->request;
  delivery->taken = true;
  Event event = delivery->event;
  lock.unlock();
  Event* answer = invokeCallback(*tap, event.type, &event);
  lock.lock();
  if (tap->request == delivery) tap->request.reset();
  if (delivery->abandoned) return;  // too late: the event went on without this tap
  delivery->done = true;
  // An answer after the deadline is too late even when the server has not yet noticed.
  delivery->late = clock::monotonic() >= delivery->deadline;
  if (tap->listenOnly) {
    delivery->result = delivery->event;
  } else if (!answer) {
    delivery->swallowed = true;
  } else {
    delivery->result = *answer;
  }
  lock.unlock();
  changed_.notify_all();
}

std::vector<std::shared_ptr<TapState>> WindowServer::liveTapsLocked() {
  std::vector<std::shared_ptr<TapState>> live;
  live.reserve(taps_.size());
  auto out = taps_.begin();
  for (auto& weak : taps_) {
    auto tap = weak.lock();
    if (!tap || tap->invalid) continue;
    live.push_back(std::move(tap));
    *out++ = weak;
  }
  taps_.erase(out, taps_.end());
  return live;
}

int WindowServer::tapCount(bool enabledOnly) {
  std::lock_guard lock(mutex_);
  int count = 0;
  for (auto& tap : liveTapsLocked())
    if (!enabledOnly || tap->enabled) ++count;
  return count;
}

void WindowServer::disableTapsByUserInput() {
  std::vector<std::shared_ptr<TapSource>> toSignal;
  {
    std::lock_guard lock(mutex_);
    for (auto& tap : liveTapsLocked()) {
      if (!tap->enabled) continue;
      tap->enabled = false;
      tap->notices.push_back(events::kEventTapDisabledByUserInput);
      if (auto source = tap->source.lock()) toSignal.push_back(std::move(source));
    }
  }
  changed_.notify_all();
  for (auto& source : toSignal) source->signal();
}

// ---- delivery ----------------------------------------------------------------------------

void WindowServer::enqueueLocked(const Event& event, int location) {
  queue_.push_back({event, location});
  ++enqueued_;
}

void WindowServer::post(int location, const Event& event) {
  Event posted = event;
  posted.synthetic = true;
  {
    std::lock_guard lock(mutex_);
    posted_.push_back(posted);
    if (posted_.size() > kPostedLogLimit) posted_.pop_front();
    enqueueLocked(posted, std::clamp(location, int{events::kHIDEventTap}, kLastTapLocation));
  }
  changed_.notify_all();
}

void WindowServer::run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    changed_.wait(lock, [&] { return !queue_.empty(); });
    Queued next = std::move(queue_.front());
    queue_.pop_front();
    busy_ = true;
    const bool passed = passTaps(lock, next.event, next.location);
    if (passed) {
      lock.unlock();
      try {
        deliverToFocusedApplication(next.event);
      } catch (...) {
      }
      lock.lock();
    }
    busy_ = false;
    changed_.notify_all();
  }
}

bool WindowServer::passTaps(std::unique_lock<std::mutex>& lock, Event& event, int location) {
  // The taps in order when the event arrived; each stays alive while it holds the event.
  for (const auto& tap : liveTapsLocked()) {
    if (tap->invalid || !tap->enabled || tap->location < location) continue;
    if (event.type >= 64 || !(tap->mask & events::eventMaskBit(event.type))) continue;

    auto delivery = std::make_shared<Delivery>();
    delivery->event = event;
    const double deadline = clock::monotonic() + tapTimeout_;
    delivery->deadline = deadline;
    tap->request = delivery;
    if (auto source = tap->source.lock()) {
      lock.unlock();
      source->signal();
      lock.lock();
    }
    for (;;) {
      if (delivery->done && !delivery->late) break;
      if (tap->invalid) break;                       // gone: the event goes on
      if (!tap->enabled && !delivery->taken) break;  // switched off before it ran
      if (delivery->late || clock::monotonic() >= deadline) {
        // Too slow, or its loop is not served: the tap is disabled by timeout, the event
        // goes on without it, and the callback hears of it when its loop next runs.
        delivery->abandoned = true;
        delivery->done = false;
        if (tap->request == delivery) tap->request.reset();
        tap->enabled = false;
        tap->notices.push_back(events::kEventTapDisabledByTimeout);
        if (auto source = tap->source.lock()) {
          lock.unlock();
          source->signal();
          lock.lock();
        }
        break;
      }
      const double wait = std::min(clock::detail::realSecondsUntil(deadline), 1.0);
      changed_.wait_for(lock, std::chrono::duration<double>(wait));
    }
    if (tap->request == delivery) tap->request.reset();
    if (!delivery->done || delivery->late) continue;
    if (delivery->swallowed) return false;
    event = delivery->result;
  }
  return true;
}

bool WindowServer::isIdle() {
  std::lock_guard lock(mutex_);
  return queue_.empty() && !busy_;
}

bool WindowServer::waitIdle(double realSeconds) {
  std::unique_lock lock(mutex_);
  const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(std::max(realSeconds, 0.0));
  return changed_.wait_until(lock, until, [&] { return queue_.empty() && !busy_; });
}

bool WindowServer::runMainUntilIdle(double realSeconds) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(std::max(realSeconds, 0.0));
  auto left = [&] { return std::chrono::duration<double>(until - std::chrono::steady_clock::now()).count(); };
  for (;;) {
    if (!runMainUntil([&] { return isIdle(); }, std::max(left(), 0.0))) return false;
    // A few zero-length turns of the main loop: the work the delivered events queued
    // there (reports, notices) runs, and anything it posts is waited for too.
    uint64_t before;
    {
      std::lock_guard lock(mutex_);
      before = enqueued_;
    }
    for (int i = 0; i < 3; ++i) RunLoop::main().runInMode(RunLoopMode::Default, 0, false);
    {
      std::lock_guard lock(mutex_);
      if (enqueued_ == before && queue_.empty() && !busy_) return true;
    }
    if (left() <= 0) return false;
  }
}

// ---- the user's keyboard -------------------------------------------------------------------

uint64_t WindowServer::heldFlagsLocked() const {
  uint64_t flags = capsLock_ ? events::kFlagMaskAlphaShift : 0;
  for (int code : {54, 55, 56, 58, 59, 60, 61, 62, 63, 179})
    if (held_.test(code)) flags |= modifierFlag(code);
  return flags;
}

bool WindowServer::pressKey(int keyCode, bool down, uint64_t extraFlags) {
  if (keyCode < 0 || keyCode > 255) return false;
  {
    std::lock_guard lock(mutex_);
    Event event;
    event.keyCode = keyCode;
    if (keyCode == kCapsLock) {
      // Caps Lock toggles on each press; its release reports nothing.
      if (!down) return true;
      capsLock_ = !capsLock_;
      event.type = events::kEventFlagsChanged;
    } else if (modifierFlag(keyCode)) {
      // A modifier reports the flags of the keys held: with both keys of a pair down,
      // releasing one leaves the flag set. Held modifiers do not repeat.
      if (held_.test(keyCode) == down) return true;
      held_.set(keyCode, down);
      event.type = events::kEventFlagsChanged;
    } else {
      event.type = down ? events::kEventKeyDown : events::kEventKeyUp;
      event.autoRepeat = down && held_.test(keyCode);
      held_.set(keyCode, down);
    }
    event.flags = heldFlagsLocked() | extraFlags;
    enqueueLocked(event, events::kHIDEventTap);
  }
  changed_.notify_all();
  return true;
}

// ---- settings and log ------------------------------------------------------------------------

std::vector<Event> WindowServer::postedEvents() {
  std::lock_guard lock(mutex_);
  return {posted_.begin(), posted_.end()};
}

void WindowServer::clearPostedEvents() {
  std::lock_guard lock(mutex_);
  posted_.clear();
}

void WindowServer::setTapTimeout(double seconds) {
  if (!validTimeout(seconds)) return;
  std::lock_guard lock(mutex_);
  tapTimeout_ = std::min(seconds, kMaxTapTimeout);
}

void WindowServer::setRefuseTaps(bool refuse) {
  std::lock_guard lock(mutex_);
  refuseTaps_ = refuse;
}

void WindowServer::applyScenario(double tapTimeout, bool refuseTaps) {
  std::lock_guard lock(mutex_);
  tapTimeout_ = std::min(tapTimeout, kMaxTapTimeout);
  refuseTaps_ = refuseTaps;
  posted_.clear();
  held_.reset();
  capsLock_ = false;
}

namespace {

// The "windowServer" scenario section: {"tapTimeout": 1.0, "refuseTaps": false}.
std::function<void()> prepareWindowServerSection(const nlohmann::json& section) {
  double tapTimeout = 1.0;
  bool refuseTaps = false;
  if (!section.is_null()) {
    if (!section.is_object()) throw std::invalid_argument("windowServer: must be an object");
    for (const auto& [key, value] : section.items()) {
      if (key == "tapTimeout") {
        if (!value.is_number() || !validTimeout(value.get<double>()))
          throw std::invalid_argument("windowServer.tapTimeout: must be a positive number of seconds");
        tapTimeout = value.get<double>();
      } else if (key == "refuseTaps") {
        if (!value.is_boolean()) throw std::invalid_argument("windowServer.refuseTaps: must be true or false");
        refuseTaps = value.get<bool>();
      } else {
        throw std::invalid_argument("windowServer: unknown key '" + key + "'");
      }
    }
  }
  return [tapTimeout, refuseTaps] { WindowServer::shared().applyScenario(tapTimeout, refuseTaps); };
}

[[maybe_unused]] const bool kWindowServerSectionRegistered =
    registerScenarioSection("windowServer", prepareWindowServerSection);

}  // namespace

}  // namespace platform::sim::ws
