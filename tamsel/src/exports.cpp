// The C surface of libtamsel: argument checks, the export fence, a hop to the main
// thread where the monitor's state lives, and plain C results.
#include "keyboard_monitor.h"
#include "shortcut_json.h"

#include <tamsel.h>

#include <common/export.h>

using tamsel::KeyboardMonitor;
using tamsel::onMainThread;

DN_EXPORT bool startMonitor(KeyboardEventCallback callback) {
  return common::exportFence("startMonitor", false, [&] {
    return onMainThread([&] { return KeyboardMonitor::shared().startMonitor(callback); });
  });
}

DN_EXPORT void stopMonitor(void) {
  common::exportFenceVoid("stopMonitor", [] { onMainThread([] { KeyboardMonitor::shared().stopMonitor(); }); });
}

DN_EXPORT void processEvents(void) {
  common::exportFenceVoid("processEvents", [] { KeyboardMonitor::shared().processEvents(); });
}

DN_EXPORT void updateTargetShortcuts(const char* jsonData) {
  common::exportFenceVoid("updateTargetShortcuts", [&] { tamsel::updateTargetShortcutsFromJson(jsonData); });
}

DN_EXPORT void resetPressingKeycodes(void) {
  common::exportFenceVoid("resetPressingKeycodes", [] {
    onMainThread([] { KeyboardMonitor::shared().shortcutDetector.resetPressingKeycodes(); });
  });
}

DN_EXPORT void setWatcherInterval(double interval) {
  common::exportFenceVoid("setWatcherInterval",
                          [&] { onMainThread([&] { KeyboardMonitor::shared().setWatcherInterval(interval); }); });
}
