// Key codes and key names: the fixed names of keys that do not depend on the layout, the
// US-QWERTY fallback names, and the layout-dependent names read from the current layout.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tamsel {

// The names of every key on the layout in force at one moment. Built once per layout and
// shared; immutable afterwards, so it may be read from any thread.
class LayoutNames {
 public:
  static constexpr int kCachedCodes = 256;

  // The character the key types alone (UTF-8), or nothing.
  const std::optional<std::string>& character(int32_t code) const { return character_[code]; }
  // transformKeyCodeToKeyName for a code in 0..255.
  const std::string& keyName(int32_t code) const { return keyName_[code]; }
  // The same name in canonical form, for comparisons.
  const std::string& keyNameKey(int32_t code) const { return keyNameKey_[code]; }
  // transformKeyCodeToEnKeyName for a code in 0..255.
  const std::optional<std::string>& enKeyName(int32_t code) const { return enKeyName_[code]; }
  // The character lower-cased and in canonical form, for name lookups.
  const std::optional<std::string>& lowerCharacterKey(int32_t code) const { return lowerCharacterKey_[code]; }

  static bool isCached(int32_t code) { return code >= 0 && code < kCachedCodes; }

  // Builds the names from the characters each key types (nothing: no character).
  explicit LayoutNames(const std::array<std::optional<std::string>, kCachedCodes>& characters);

 private:
  std::array<std::optional<std::string>, kCachedCodes> character_;
  std::array<std::string, kCachedCodes> keyName_;
  std::array<std::string, kCachedCodes> keyNameKey_;
  std::array<std::optional<std::string>, kCachedCodes> enKeyName_;
  std::array<std::optional<std::string>, kCachedCodes> lowerCharacterKey_;
};

// Conversions between virtual key codes and key names (a namespace of class operations).
class KeyboardUtils {
 public:
  KeyboardUtils() = delete;

  // The fixed names of the keys that do not depend on the layout (76 codes).
  static const std::map<int32_t, std::string>& keyCodeToKeyNameMap();
  // What each layout-dependent key types on US-QWERTY without modifiers, letters upper-cased (47 codes).
  static const std::map<int32_t, std::string>& qwertyFallbackMap();
  // Whether the key's character follows the layout (exactly the codes of qwertyFallbackMap).
  static bool isLayoutDependent(int32_t keyCode);

  // The text the current layout types for the key pressed alone (UTF-8), or nothing
  // (no input source, no layout data, a dead key, a code outside 0..65535).
  static std::optional<std::string> getCharacterForKeyCode(int32_t keyCode);
  // The key's name; never empty.
  static std::string transformKeyCodeToKeyName(int32_t keyCode);
  // The key with that name, or -1.
  static int32_t transformKeyNameToKeyCode(std::string_view keyName);
  static std::vector<std::string> transformKeyCodesToKeyNames(const std::vector<int32_t>& keyCodes);
  static std::vector<int32_t> transformKeyNamesToKeyCodes(const std::vector<std::string>& keyNames);
  // The key's US-QWERTY name, or nothing when the current layout has another key that
  // types the character this name stands for.
  static std::optional<std::string> transformKeyCodeToEnKeyName(int32_t keyCode);

  // The names of the layout in force now. The layout is read afresh on every call; the
  // names are rebuilt only when it differs from the one read last time on this thread.
  static std::shared_ptr<const LayoutNames> currentLayoutNames();

  // "unknown-" and the code in decimal.
  static std::string unknownKeyName(int32_t keyCode);
};

}  // namespace tamsel
