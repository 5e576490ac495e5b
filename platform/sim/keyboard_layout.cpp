// Keyboard layouts. (Placeholder until the xkb-backed layouts land.)
#include <platform/keyboard_layout.h>
#include <platform/sim/desktop.h>

#include "sim_internal.h"

namespace platform::layout {
std::shared_ptr<const InputSource> copyCurrentKeyboardInputSource() { return nullptr; }
std::shared_ptr<const KeyLayoutData> unicodeKeyLayoutData(const InputSource&) { return nullptr; }
uint32_t keyboardType() { return 40; }
int32_t keyTranslate(const KeyLayoutData&, uint16_t, uint16_t, uint32_t, uint32_t, uint32_t, uint32_t*, size_t,
                     size_t* actualLength, char16_t*) {
  if (actualLength) *actualLength = 0;
  return kParamErr;
}
}  // namespace platform::layout

namespace platform::sim {
std::string textForKey(uint16_t, uint64_t) { return {}; }
bool setKeyboardLayout(const std::optional<std::string>&, const std::string&, bool) { return false; }
std::optional<std::string> currentLayoutName() { return std::nullopt; }
}  // namespace platform::sim
