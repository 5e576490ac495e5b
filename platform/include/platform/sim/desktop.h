// Control of the simulated desktop for tests, the demo and host teams (C++). The C
// control surface in <simdesk.h> offers the same essentials to hosts over an FFI.
// Scenario format: docs/scenario.md.
#pragma once

#include <platform/accessibility.h>
#include <platform/api.h>
#include <platform/events.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::sim {

// ---- whole desktop (applications.cpp / scenario.cpp) ----------------------------------

struct LoadResult {
  int code = 0;        // 0, or a negative code
  std::string reason;  // readable reason when code < 0
  explicit operator bool() const { return code == 0; }
};

inline constexpr int kScenarioNotJson = -1;
inline constexpr int kScenarioInvalid = -2;
inline constexpr int kScenarioUnreadableFile = -3;
// The process runs on the real desktop (DN_PLATFORM is not "simulated"): every control
// call of the simulated desktop is refused (loads fail with this code, resets and key
// presses do nothing, the snapshot is an object with an "error" member).
inline constexpr int kNotSimulated = -7;

// Replaces the whole desktop with the scenario; on error the previous desktop stays.
PLATFORM_API LoadResult loadScenario(std::string_view json);
PLATFORM_API LoadResult loadScenarioFile(const std::string& path);
// The default desktop: trusted, us layout, no applications, empty pasteboard; armed
// faults are cleared too. Cheap enough for every test's SetUp.
PLATFORM_API void resetDesktop();
// What a user could observe, as JSON (docs/scenario.md, "Snapshot").
PLATFORM_API std::string snapshotJson();

// ---- accessibility world (accessibility.cpp) -------------------------------------------

PLATFORM_API void setTrusted(bool trusted);
// The focused text element's state: its text and selection (UTF-16 units).
struct FocusedText {
  std::string id;
  std::string value;
  long selectionLocation = 0;
  long selectionLength = 0;
};
PLATFORM_API std::optional<FocusedText> focusedText();
// The text element with that id, or none.
PLATFORM_API std::optional<FocusedText> elementText(const std::string& id);
// Number of accessibility calls answered since the desktop was loaded.
PLATFORM_API long accessibilityCallCount();
// A reference to the element with that scenario id (an element of the current world), or
// null. For tests and hosts that want to inspect or compare one element directly.
PLATFORM_API ax::ElementRef elementWithId(const std::string& id);

// ---- window server and keyboard (events.cpp / keyboard_layout.cpp) --------------------

// A key pressed (down) or released on the user's keyboard. Modifier keys produce
// flags-changed events with the flags of the keys held; other keys key-down/key-up events.
// Returns at once; the event is delivered asynchronously through the taps. False for a
// key code outside 0..255.
PLATFORM_API bool pressKey(int keyCode, bool down);
// Presses and releases each key of a sequence (convenience for tests).
PLATFORM_API void tapKey(int keyCode, uint64_t extraFlags = 0);

// Serves the main run loop until every event handed to the window server so far has been
// delivered (passed all taps and reached the focused application), or the real-time
// timeout passes. Main thread only. Returns true when idle.
PLATFORM_API bool runUntilEventsDelivered(double timeoutSeconds = 5.0);
// Blocks until the window server is idle (for threads other than one a tap runs on).
PLATFORM_API bool waitEventsDelivered(double timeoutSeconds = 5.0);

// Events posted by programs (createKeyboardEvent + post), in order.
PLATFORM_API std::vector<events::Event> postedEvents();
PLATFORM_API void clearPostedEvents();
// Number of taps that exist and are enabled.
PLATFORM_API int enabledTapCount();
PLATFORM_API int tapCount();
// Disables every enabled tap as the window server does when the user's input is
// suspended; each tap's callback receives the user-input disable notice.
PLATFORM_API void disableTapsByUserInput();

PLATFORM_API void setTapTimeout(double seconds);
PLATFORM_API void setRefuseTaps(bool refuse);

// Switches the current layout (takes effect at the next key translation). A null layout
// means no input source; withLayoutData false gives a source without Unicode layout data.
PLATFORM_API bool setKeyboardLayout(const std::optional<std::string>& layout, const std::string& variant = "",
                                    bool withLayoutData = true);
PLATFORM_API std::optional<std::string> currentLayoutName();

}  // namespace platform::sim
