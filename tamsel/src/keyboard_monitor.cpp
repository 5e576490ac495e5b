// The monitor's lifecycle: start, stop, the watcher timer, running the loop, restarting.
#include "keyboard_monitor.h"

#include "diagnostics.h"
#include "key_tables.h"

#include <common/log.h>

#include <cmath>

namespace tamsel {

namespace ev = platform::events;
using platform::RunLoop;
using platform::RunLoopMode;

KeyboardMonitor::KeyboardMonitor() : shortcutDetector(ShortcutDetector::shared()) {}

KeyboardMonitor& KeyboardMonitor::shared() {
  static auto* instance = new KeyboardMonitor;  // never destroyed: blocks may run at exit
  return *instance;
}

bool KeyboardMonitor::startMonitor(KeyboardEventCallback callback) {
  DN_LOG("🚀 Starting keyboard monitor...");
  stopMonitor();
  ++lifecycleGeneration_;
  callback_ = callback;

  eventTap_ = ev::tapCreate(ev::kHIDEventTap, ev::kHeadInsertEventTap, ev::kEventTapOptionDefault, kEventsOfInterest,
                            &KeyboardMonitor::tapCallback, nullptr);
  if (!eventTap_) {
    DN_LOG("❌ CGEvent.tapCreate failed");
    return false;
  }
  if (!updateSwallowCandidates()) {
    DN_LOG("❌ CGEvent.tapCreate failed");
    stopMonitor();
    return false;
  }
  runLoopSource_ = ev::createRunLoopSource(*eventTap_, 0);
  if (!runLoopSource_) {
    DN_LOG("❌ CFMachPortCreateRunLoopSource failed");
    stopMonitor();
    return false;
  }
  sourceLoop_ = &RunLoop::current();
  sourceLoop_->addSource(runLoopSource_, RunLoopMode::Common);
  ev::tapEnable(*eventTap_, true);
  startWatcher();
  DN_LOG("✅ succeed");
  return true;
}

bool KeyboardMonitor::updateSwallowCandidates() {
  if (!eventTap_) return true;
  std::vector<std::vector<uint16_t>> chords;
  for (const auto& names : shortcutDetector.targetShortcuts()) {
    std::vector<uint16_t> codes;
    for (int32_t code : KeyboardUtils::transformKeyNamesToKeyCodes(names)) {
      if (code >= 0 && code <= 0xFFFF) codes.push_back(static_cast<uint16_t>(code));
    }
    chords.push_back(std::move(codes));
  }
  return ev::tapSetSwallowCandidates(*eventTap_, chords);
}

void KeyboardMonitor::stopMonitor() {
  DN_LOG("🛑 Stopping keyboard monitor...");
  DN_LOG("🛑 Stopping watcher...");
  ++lifecycleGeneration_;
  if (watcherTimer_) {
    watcherTimer_->invalidate();
    watcherTimer_.reset();
  }
  DN_LOG("✅ succeed");
  if (eventTap_) {
    ev::tapEnable(*eventTap_, false);
    ev::invalidate(*eventTap_);
    eventTap_.reset();
  }
  if (runLoopSource_) {
    (sourceLoop_ ? *sourceLoop_ : RunLoop::current()).removeSource(runLoopSource_, RunLoopMode::Common);
    runLoopSource_->invalidate();
    runLoopSource_.reset();
    sourceLoop_ = nullptr;
  }
  callback_ = nullptr;
  DN_LOG("✅ succeed");
}

void KeyboardMonitor::startWatcher() {
  DN_LOG("👀 Starting watcher...");
  DN_LOG("🛑 Stopping previous watcher...");
  if (watcherTimer_) {
    watcherTimer_->invalidate();
    watcherTimer_.reset();
  }
  DN_LOG("✅ succeed");
  watcherResults_.clear();
  // The tick only leaves a trace; the mock-event results are for whoever probes the tap.
  watcherTimer_ = RunLoop::current().scheduleRepeatingTimer(
      watcherInterval_, RunLoopMode::Default, [](platform::RunLoopTimer&) { DN_LOG("👀 Watcher tick"); });
  DN_LOG("✅ succeed");
}

void KeyboardMonitor::setWatcherInterval(double interval) {
  // An infinite period is as meaningless as a non-positive one and cannot be scheduled.
  if (!(interval > 0) || !std::isfinite(interval)) {
    DN_LOG("❌ watcher interval must be positive, got: ", diag::Seconds{interval});
    return;
  }
  watcherInterval_ = interval;
  DN_LOG("✅ watcher interval set to: ", diag::Seconds{interval}, " seconds");
  if (watcherTimer_) {
    DN_LOG("Restarting watcher with new interval: ", diag::Seconds{interval}, " seconds");
    startWatcher();
  }
}

void KeyboardMonitor::processEvents() {
  if (platform::isMainThread()) {
    RunLoop::current().runInMode(RunLoopMode::Default, kProcessEventsSeconds, false);
  } else {
    platform::syncOnMain([] { RunLoop::main().runInMode(RunLoopMode::Default, kProcessEventsSeconds, false); });
  }
  DN_LOG("✅ succeed");
}

void KeyboardMonitor::scheduleRestart(std::string_view reason) {
  if (isRestarting_) {
    DN_LOG("⏳ Already restarting, ignoring duplicate trigger: ", reason);
    return;
  }
  isRestarting_ = true;
  DN_LOG("🔄 Scheduling restart, reason: ", reason);
  if (!callback_) {
    DN_LOG("⚠️ Cannot restart: callback does not exist");
    isRestarting_ = false;
    return;
  }
  shortcutDetector.resetPressingKeycodes();
  sendRestartEventToMainProcess(reason, callback_);

  platform::mainQueue().async([this, callback = callback_, generation = lifecycleGeneration_] {
    // A host that stopped or restarted monitoring since the tap was disabled has decided
    // for itself; bringing the old tap and callback back would override it.
    if (generation == lifecycleGeneration_) {
      stopMonitor();
      startMonitor(callback);
    } else {
      DN_LOG("⚠️ Restart skipped: monitoring was stopped or restarted in the meantime");
    }
    isRestarting_ = false;
    DN_LOG("✅ Restart completed");
  });
}

void KeyboardMonitor::sendRestartEventToMainProcess(std::string_view reason, KeyboardEventCallback callback) {
  DN_LOG("📤 Sending restart event to main process, reason: ", reason);
  platform::mainQueue().async([reason = std::string(reason), callback] {
    try {
      callback(kRestartNotice, reason.c_str(), kRestartNotice, kRestartNotice, "[]");
    } catch (...) {
      // A host callback that throws must not take the main run loop down.
    }
  });
}

}  // namespace tamsel
