// Text input sources and Unicode key layouts: which text a key types on the user's
// current keyboard layout.
#pragma once

#include <platform/api.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace platform::layout {

// Compiled key-to-text data of one layout.
class PLATFORM_API KeyLayoutData {
 public:
  virtual ~KeyLayoutData() = default;
};

// A keyboard input source (a layout the user can select).
class PLATFORM_API InputSource {
 public:
  virtual ~InputSource() = default;
  // Stable identifier, e.g. "xkb:de" or "xkb:us(dvorak)"; equal ids mean equal layouts.
  virtual std::string id() const = 0;
};

// The current keyboard input source, or null when there is none.
PLATFORM_API std::shared_ptr<const InputSource> copyCurrentKeyboardInputSource();

// The source's Unicode key layout data, or null when the source has none.
PLATFORM_API std::shared_ptr<const KeyLayoutData> unicodeKeyLayoutData(const InputSource& source);

// The physical keyboard type (ANSI, ISO, JIS).
PLATFORM_API uint32_t keyboardType();

inline constexpr uint16_t kKeyActionDown = 0;
inline constexpr int32_t kNoErr = 0;
inline constexpr int32_t kParamErr = -50;

// Translates one key: the UTF-16 text the key types for `keyAction` with the modifier
// state given (0 = no modifiers). Dead keys type nothing (length 0) and leave their state
// in `deadKeyState`. Returns kNoErr or an error status.
PLATFORM_API int32_t keyTranslate(const KeyLayoutData& layout, uint16_t keyCode, uint16_t keyAction,
                                  uint32_t modifierKeyState, uint32_t keyboardType, uint32_t options,
                                  uint32_t* deadKeyState, size_t maxLength, size_t* actualLength,
                                  char16_t* unicodeString);

}  // namespace platform::layout
