// The held keys and the host's target shortcuts, and whether the held keys form one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

namespace tamsel {

// Remembers which keys are held (oldest press first, each with its latest key-down time)
// and matches them against the target shortcuts. Main thread only: no locks.
class ShortcutDetector {
 public:
  // A held key becomes stale when its latest key-down is older than this (seconds).
  static constexpr double kStaleKeySeconds = 10.0;

  // The process-wide instance the monitor and the exports use.
  static ShortcutDetector& shared();

  ShortcutDetector() = default;
  ShortcutDetector(const ShortcutDetector&) = delete;
  ShortcutDetector& operator=(const ShortcutDetector&) = delete;

  // Copies of the state. Each target is a set of names, here in first-seen order.
  std::vector<std::vector<std::string>> targetShortcuts() const;
  std::vector<int32_t> pressingKeycodes() const;
  std::map<int32_t, double> keyPressedTimes() const;
  // The distinct sizes of the targets, ascending.
  const std::vector<std::size_t>& allowedCounts() const { return allowedCounts_; }
  bool isPressing(int32_t keyCode) const;
  std::size_t pressingCount() const { return held_.size(); }

  void updateTargetShortcuts(const std::vector<std::vector<std::string>>& shortcuts);
  void resetPressingKeycodes();
  void handleKeyDown(int32_t keyCode);
  void handleKeyUp(int32_t keyCode);
  std::optional<double> getKeyPressedTime(int32_t keyCode) const;
  std::optional<double> getKeyPressDuration(int32_t keyCode) const;
  bool isShortcutMatch() const;

  static bool isAlphaNumericKeyCode(int32_t keyCode);
  static bool isModifierKey(int32_t keyCode);

 private:
  struct HeldKey {
    int32_t keyCode;
    double pressedAt;  // wall clock, seconds since 1970
  };
  struct Target {
    std::vector<std::string> names;  // as the host wrote them, duplicates removed
  };

  void cleanupStaleKeys(double now);
  bool isKeyInTargetShortcuts(int32_t keyCode) const;
  void removeHeld(int32_t keyCode);

  std::vector<Target> targets_;
  // One entry per target: its canonical names, sorted, in one string (see signatureOf).
  std::unordered_set<std::string> targetSignatures_;
  // Every canonical name any target holds.
  std::unordered_set<std::string> targetNameKeys_;
  std::vector<std::size_t> allowedCounts_;
  std::vector<HeldKey> held_;  // pressingKeycodes and keyPressedTimes in one list
};

}  // namespace tamsel
