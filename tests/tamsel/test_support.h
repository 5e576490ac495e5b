// Shared fixtures for the keyboard monitoring tests: a host callback that records what it
// hears, key events built by hand, and a clean monitor, detector and desktop per test.
#pragma once

#include "key_tables.h"
#include "keyboard_monitor.h"
#include "shortcut_detector.h"

#include <tamsel.h>

#include <platform/dispatch.h>
#include <platform/events.h>
#include <platform/sim/desktop.h>
#include <platform/sim/faults.h>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace tamsel::testing {

namespace ev = platform::events;

// One call of the host callback as the host saw it.
struct Heard {
  int32_t keyCode;
  std::string keyName;
  int32_t keyState;
  int32_t isBlocked;
  std::string pressedKeys;
  bool onMainThread;
  int enabledTapsAtCall;  // the window server's enabled taps while the callback ran

  // The held key codes in the pressed-keys JSON.
  std::vector<int32_t> pressedCodes() const {
    std::vector<int32_t> codes;
    for (const auto& key : nlohmann::json::parse(pressedKeys)) codes.push_back(key.at("keyCode").get<int32_t>());
    return codes;
  }
};

inline std::mutex& heardMutex() {
  static std::mutex m;
  return m;
}
inline std::vector<Heard>& heardList() {
  static std::vector<Heard> list;
  return list;
}

// The host's keyboard callback in these tests: copies what it is given.
inline bool recordingCallback(int32_t keyCode, const char* keyName, int32_t keyState, int32_t isBlocked,
                              const char* pressedKeys) {
  std::lock_guard lock(heardMutex());
  heardList().push_back({keyCode, keyName, keyState, isBlocked, pressedKeys, platform::isMainThread(),
                         platform::sim::enabledTapCount()});
  return true;
}

inline std::vector<Heard> heard() {
  std::lock_guard lock(heardMutex());
  return heardList();
}
inline void clearHeard() {
  std::lock_guard lock(heardMutex());
  heardList().clear();
}

// Serves the main run loop until everything queued on the main queue so far has run
// (twice, so blocks those blocks queued run as well).
inline void drainMainQueue() {
  for (int round = 0; round < 2; ++round) {
    bool reached = false;
    platform::mainQueue().async([&] { reached = true; });
    ASSERT_TRUE(platform::runMainUntil([&] { return reached; }, 10));
  }
}

inline ev::Event keyEvent(uint32_t type, int64_t keyCode, uint64_t flags = 0, int64_t userData = 0) {
  ev::Event e;
  e.type = type;
  e.keyCode = keyCode;
  e.flags = flags;
  e.sourceUserData = userData;
  return e;
}

// Hands one event to the tap callback as the window server does; true when it passed.
inline bool passes(ev::Event event) {
  ev::Event* out = KeyboardMonitor::tapCallback(nullptr, event.type, &event, nullptr);
  return out == &event;
}

// A listen-only tap created before the monitor's: the window server hands it each event
// after the monitor's tap, so it sees exactly the events the monitor passed on.
class ObserverTap {
 public:
  struct Seen {
    uint32_t type;
    int64_t keyCode;
    friend bool operator==(const Seen&, const Seen&) = default;
  };

  ObserverTap() {
    constexpr int kListenOnly = 1;
    tap_ = ev::tapCreate(ev::kHIDEventTap, ev::kHeadInsertEventTap, kListenOnly, KeyboardMonitor::kEventsOfInterest,
                         &ObserverTap::callback, this);
    if (!tap_) return;
    source_ = ev::createRunLoopSource(*tap_, 0);
    platform::RunLoop::main().addSource(source_, platform::RunLoopMode::Common);
  }
  ~ObserverTap() {
    if (tap_) ev::invalidate(*tap_);
    if (source_) platform::RunLoop::main().removeSource(source_, platform::RunLoopMode::Common);
  }
  bool ok() const { return tap_ && source_; }
  std::vector<Seen> seen() const {
    std::lock_guard lock(mutex_);
    return seen_;
  }

 private:
  static ev::Event* callback(void*, uint32_t type, ev::Event* event, void* self) {
    auto* me = static_cast<ObserverTap*>(self);
    std::lock_guard lock(me->mutex_);
    me->seen_.push_back({type, event->keyCode});
    return event;
  }
  std::shared_ptr<ev::EventTap> tap_;
  std::shared_ptr<platform::RunLoopSource> source_;
  mutable std::mutex mutex_;
  std::vector<Seen> seen_;
};

// A clean slate: default desktop, no monitor, no targets, no held keys, nothing queued.
class TamselTest : public ::testing::Test {
 protected:
  void SetUp() override { reset(); }
  void TearDown() override { reset(); }

  static void reset() {
    KeyboardMonitor::shared().stopMonitor();
    drainMainQueue();
    platform::sim::faults::clear();
    platform::sim::resetDesktop();
    detector().updateTargetShortcuts({});
    detector().resetPressingKeycodes();
    KeyboardMonitor::shared().setWatcherInterval(KeyboardMonitor::kDefaultWatcherInterval);
    clearHeard();
  }

  static KeyboardMonitor& monitor() { return KeyboardMonitor::shared(); }
  static ShortcutDetector& detector() { return ShortcutDetector::shared(); }

  static void setLayout(const std::string& layout, const std::string& variant = "") {
    ASSERT_TRUE(platform::sim::setKeyboardLayout(layout, variant)) << layout;
  }
};

}  // namespace tamsel::testing
