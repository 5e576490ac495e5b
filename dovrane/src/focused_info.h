// The library's descriptions of the current focus: the frontmost application with its
// focused window, the focused element, and the switch for a window's enhanced
// accessibility interface.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace dovrane {

// The application info object as compact JSON; nothing when there is no frontmost
// application or the object cannot be written.
std::optional<std::string> getFocusedAppInfoSync();

// The focused element's info object as compact JSON, or "{}".
std::string getFocusedElementInfoSync();

// Result codes of setFocusedWindowEnhancedUserInterface.
enum EnhancedInterfaceResult : int32_t {
  kEnhancedInterfaceSet = 0,
  kEnhancedInterfaceNoPermission = -1,
  kEnhancedInterfaceNoFrontmostApp = -2,
  kEnhancedInterfaceNoWindow = -3,
  kEnhancedInterfaceNotSettable = -4,
};

// Sets "AXEnhancedUserInterface" on the frontmost application's windows (or the
// application itself); one of the codes above.
int32_t setFocusedWindowEnhancedUserInterface();

}  // namespace dovrane
