#include "shortcut_detector.h"

#include "key_tables.h"

#include <common/text.h>
#include <platform/clock.h>

#include <algorithm>
#include <string_view>

namespace tamsel {
namespace {

// Letter keys of the ANSI layout and the top-row digit keys.
constexpr bool isLetterOrTopRowDigit(int32_t code) {
  switch (code) {
    case 0: case 1: case 2: case 3: case 4: case 5: case 6: case 7: case 8: case 9:
    case 11: case 12: case 13: case 14: case 15: case 16: case 17: case 31: case 32:
    case 34: case 35: case 37: case 38: case 40: case 45: case 46:            // letters
    case 18: case 19: case 20: case 21: case 23: case 22: case 26: case 28: case 25:
    case 29:                                                                    // digits
      return true;
    default:
      return false;
  }
}

// The arrow a navigation key's release may stand for (the Fn+arrow combinations).
constexpr int32_t pairedArrow(int32_t code) {
  switch (code) {
    case 115: return 123;  // Home - Left
    case 116: return 126;  // Page Up - Up
    case 119: return 124;  // End - Right
    case 121: return 125;  // Page Down - Down
    default: return -1;
  }
}

// One string per set of names: the canonical names sorted, each preceded by its length,
// so equal sets (and only those) give equal strings.
void makeSignature(std::vector<std::string_view>& keys, std::string& out) {
  std::sort(keys.begin(), keys.end());
  keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
  out.clear();
  for (std::string_view key : keys) {
    const auto size = static_cast<uint32_t>(key.size());
    out.append(reinterpret_cast<const char*>(&size), sizeof size);
    out.append(key);
  }
}

double now() { return platform::clock::now(); }

}  // namespace

ShortcutDetector& ShortcutDetector::shared() {
  static auto* instance = new ShortcutDetector;  // never destroyed: reports may run at exit
  return *instance;
}

std::vector<std::vector<std::string>> ShortcutDetector::targetShortcuts() const {
  std::vector<std::vector<std::string>> out;
  out.reserve(targets_.size());
  for (const auto& t : targets_) out.push_back(t.names);
  return out;
}

std::vector<int32_t> ShortcutDetector::pressingKeycodes() const {
  std::vector<int32_t> codes;
  codes.reserve(held_.size());
  for (const auto& h : held_) codes.push_back(h.keyCode);
  return codes;
}

std::map<int32_t, double> ShortcutDetector::keyPressedTimes() const {
  std::map<int32_t, double> times;
  for (const auto& h : held_) times.emplace(h.keyCode, h.pressedAt);
  return times;
}

bool ShortcutDetector::isPressing(int32_t keyCode) const {
  return std::any_of(held_.begin(), held_.end(), [&](const HeldKey& h) { return h.keyCode == keyCode; });
}

void ShortcutDetector::updateTargetShortcuts(const std::vector<std::vector<std::string>>& shortcuts) {
  std::vector<Target> targets;
  std::unordered_set<std::string> signatures;
  std::unordered_set<std::string> nameKeys;
  std::vector<std::size_t> counts;

  std::string signature;
  for (const auto& list : shortcuts) {
    if (std::all_of(list.begin(), list.end(), [](const std::string& s) { return s.empty(); })) continue;
    // Canonically equal names are one member; the first spelling is kept.
    std::vector<std::pair<std::string, std::size_t>> keyed;  // canonical name, position
    keyed.reserve(list.size());
    for (std::size_t i = 0; i < list.size(); ++i) keyed.emplace_back(common::text::canonicalKey(list[i]), i);
    std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    keyed.erase(std::unique(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first == b.first; }),
                keyed.end());
    std::vector<std::string_view> views;
    views.reserve(keyed.size());
    for (const auto& [key, position] : keyed) views.push_back(key);
    makeSignature(views, signature);

    std::sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.second < b.second; });
    Target target;
    target.names.reserve(keyed.size());
    for (auto& [key, position] : keyed) {
      target.names.push_back(list[position]);
      nameKeys.insert(std::move(key));
    }
    signatures.insert(signature);
    counts.push_back(target.names.size());
    targets.push_back(std::move(target));
  }
  std::sort(counts.begin(), counts.end());
  counts.erase(std::unique(counts.begin(), counts.end()), counts.end());

  targets_ = std::move(targets);
  targetSignatures_ = std::move(signatures);
  targetNameKeys_ = std::move(nameKeys);
  allowedCounts_ = std::move(counts);
}

void ShortcutDetector::resetPressingKeycodes() { held_.clear(); }

void ShortcutDetector::removeHeld(int32_t keyCode) {
  held_.erase(std::remove_if(held_.begin(), held_.end(), [&](const HeldKey& h) { return h.keyCode == keyCode; }),
              held_.end());
}

void ShortcutDetector::handleKeyDown(int32_t keyCode) {
  const double at = now();
  cleanupStaleKeys(at);
  for (auto& h : held_) {
    if (h.keyCode == keyCode) {
      h.pressedAt = at;  // auto-repeat refreshes the stamp and keeps the place
      return;
    }
  }
  held_.push_back({keyCode, at});
}

void ShortcutDetector::handleKeyUp(int32_t keyCode) {
  // A navigation key released without having been pressed: the press arrived as its
  // arrow (Fn held at the press but not at the release), so that arrow is what goes up.
  const int32_t arrow = pairedArrow(keyCode);
  if (arrow >= 0 && !isPressing(keyCode)) removeHeld(arrow);
  removeHeld(keyCode);
}

void ShortcutDetector::cleanupStaleKeys(double at) {
  // Age is the only test: a key whose release was lost would otherwise stay held forever.
  // Modifiers and keys of a target are exempt, since holding them long is legitimate.
  std::vector<int32_t> stale;
  for (const auto& h : held_) {
    if (at - h.pressedAt > kStaleKeySeconds && !isModifierKey(h.keyCode) && !isKeyInTargetShortcuts(h.keyCode))
      stale.push_back(h.keyCode);
  }
  for (int32_t code : stale) removeHeld(code);
}

bool ShortcutDetector::isKeyInTargetShortcuts(int32_t keyCode) const {
  if (targetNameKeys_.empty()) return false;
  return targetNameKeys_.count(common::text::canonicalKey(KeyboardUtils::transformKeyCodeToKeyName(keyCode))) > 0;
}

std::optional<double> ShortcutDetector::getKeyPressedTime(int32_t keyCode) const {
  for (const auto& h : held_)
    if (h.keyCode == keyCode) return h.pressedAt;
  return std::nullopt;
}

std::optional<double> ShortcutDetector::getKeyPressDuration(int32_t keyCode) const {
  if (auto at = getKeyPressedTime(keyCode)) return now() - *at;
  return std::nullopt;
}

bool ShortcutDetector::isShortcutMatch() const {
  // Cheap tests first: this runs inside the tap callback for every key event.
  if (targets_.empty()) return false;
  if (!std::binary_search(allowedCounts_.begin(), allowedCounts_.end(), held_.size())) return false;
  if (std::all_of(held_.begin(), held_.end(), [](const HeldKey& h) { return isAlphaNumericKeyCode(h.keyCode); }))
    return false;  // also covers no key held

  const auto layout = KeyboardUtils::currentLayoutNames();
  std::vector<std::string_view> keys;
  keys.reserve(held_.size());
  std::vector<std::string> unknown;  // names of codes outside the cached range
  std::string signature;

  // The layout names of the held keys.
  unknown.reserve(held_.size());
  for (const auto& h : held_) {
    if (LayoutNames::isCached(h.keyCode)) {
      keys.push_back(layout->keyNameKey(h.keyCode));
    } else {
      unknown.push_back(KeyboardUtils::unknownKeyName(h.keyCode));
      keys.push_back(unknown.back());
    }
  }
  makeSignature(keys, signature);
  if (targetSignatures_.count(signature)) return true;

  // Their US-QWERTY names, leaving out keys that have none on this layout.
  keys.clear();
  for (const auto& h : held_) {
    if (!LayoutNames::isCached(h.keyCode)) continue;
    if (const auto& en = layout->enKeyName(h.keyCode)) keys.push_back(*en);
  }
  makeSignature(keys, signature);
  return targetSignatures_.count(signature) > 0;
}

bool ShortcutDetector::isAlphaNumericKeyCode(int32_t keyCode) { return isLetterOrTopRowDigit(keyCode); }

bool ShortcutDetector::isModifierKey(int32_t keyCode) {
  switch (keyCode) {
    case 55: case 54: case 56: case 60: case 58: case 61: case 59: case 62: case 63: case 179:
      return true;
    default:
      return false;
  }
}

}  // namespace tamsel
