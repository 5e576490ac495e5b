// The keyboard monitor: the event tap, its handler, the watcher timer and the restart.
#pragma once

#include "shortcut_detector.h"

#include <tamsel.h>

#include <platform/dispatch.h>
#include <platform/events.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace tamsel {

// Owns the system-wide keyboard tap on the main run loop, decides for each key event
// whether it is swallowed, reports every event to the host and restarts the tap when the
// window server disables it. One process-wide instance; its state belongs to the main
// thread (the tap callback, the timer and every queued block run there).
class KeyboardMonitor {
 public:
  static constexpr int32_t kRestartNotice = TAMSEL_RESTART_NOTICE;
  static constexpr int64_t kMockEventMarker = TAMSEL_MOCK_EVENT_MARKER;
  static constexpr double kDefaultWatcherInterval = 5.0;
  static constexpr double kProcessEventsSeconds = 0.1;
  // Key down (10), key up (11) and flags changed (12).
  static constexpr uint64_t kEventsOfInterest = 0x1C00;

  static KeyboardMonitor& shared();

  bool startMonitor(KeyboardEventCallback callback);
  void stopMonitor();
  // Tells the tap which chords it may be asked to swallow (the target shortcuts); false
  // when the window server refused to hold one back. True without a tap.
  bool updateSwallowCandidates();
  void processEvents();
  void setWatcherInterval(double interval);
  void scheduleRestart(std::string_view reason);

  // The function the window server calls for every event of the tap (main thread).
  static platform::events::Event* tapCallback(void* proxy, uint32_t type, platform::events::Event* event,
                                              void* userInfo);

  // Read access for diagnostics and tests.
  KeyboardEventCallback callback() const { return callback_; }
  const std::shared_ptr<platform::events::EventTap>& eventTap() const { return eventTap_; }
  const std::shared_ptr<platform::RunLoopSource>& runLoopSource() const { return runLoopSource_; }
  const std::shared_ptr<platform::RunLoopTimer>& watcherTimer() const { return watcherTimer_; }
  const std::unordered_map<int32_t, bool>& watcherResults() const { return watcherResults_; }
  double watcherInterval() const { return watcherInterval_; }
  bool isRestarting() const { return isRestarting_; }

  ShortcutDetector& shortcutDetector;

  // Modifier helpers of the flags-changed rule.
  static int32_t getModifierKeyState(int32_t keyCode, uint64_t currentFlags);
  static int32_t getOtherModifierKey(int32_t keyCode);
  // The pressed-keys JSON for these held codes, names read now.
  static std::string pressedKeysJson(const std::vector<int32_t>& keyCodes);

 private:
  KeyboardMonitor();

  platform::events::Event* handleEvent(void* proxy, uint32_t type, platform::events::Event* event, void* refcon);
  void startWatcher();
  void sendRestartEventToMainProcess(std::string_view reason, KeyboardEventCallback callback);

  KeyboardEventCallback callback_ = nullptr;
  std::shared_ptr<platform::events::EventTap> eventTap_;
  std::shared_ptr<platform::RunLoopSource> runLoopSource_;
  platform::RunLoop* sourceLoop_ = nullptr;  // the loop the source was added to
  std::unordered_map<int32_t, bool> watcherResults_;
  std::shared_ptr<platform::RunLoopTimer> watcherTimer_;
  double watcherInterval_ = kDefaultWatcherInterval;
  bool isRestarting_ = false;
  // Bumped by every start and stop, so a pending restart can tell that the host started
  // or stopped monitoring after the tap was disabled.
  uint64_t lifecycleGeneration_ = 0;
};

// Runs `body` on the main thread and returns its result: inline when called there,
// otherwise through the main queue, waiting for the main thread to run it.
template <typename Body>
auto onMainThread(Body&& body) -> decltype(body()) {
  using Result = decltype(body());
  if (platform::isMainThread()) return body();
  if constexpr (std::is_void_v<Result>) {
    platform::syncOnMain([&] { body(); });
  } else {
    Result result{};
    platform::syncOnMain([&] { result = body(); });
    return result;
  }
}

}  // namespace tamsel
