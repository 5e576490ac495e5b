// Window-server event services: keyboard event taps and synthetic key events.
// Taps see every key event before any application does and may swallow it; a posted
// event passes every enabled tap, then reaches the focused application.
#pragma once

#include <platform/api.h>
#include <platform/dispatch.h>

#include <cstdint>
#include <memory>
#include <vector>

namespace platform::events {

// Event types.
inline constexpr uint32_t kEventKeyDown = 10;
inline constexpr uint32_t kEventKeyUp = 11;
inline constexpr uint32_t kEventFlagsChanged = 12;
inline constexpr uint32_t kEventTapDisabledByTimeout = 0xFFFFFFFEu;
inline constexpr uint32_t kEventTapDisabledByUserInput = 0xFFFFFFFFu;

// Integer fields.
inline constexpr int kFieldKeyboardEventKeycode = 9;
inline constexpr int kFieldEventSourceUserData = 42;

// Device-independent modifier flags.
inline constexpr uint64_t kFlagMaskAlphaShift = 0x00010000;  // Caps Lock
inline constexpr uint64_t kFlagMaskShift = 0x00020000;
inline constexpr uint64_t kFlagMaskControl = 0x00040000;
inline constexpr uint64_t kFlagMaskAlternate = 0x00080000;
inline constexpr uint64_t kFlagMaskCommand = 0x00100000;
inline constexpr uint64_t kFlagMaskSecondaryFn = 0x00800000;

// Tap location, placement and options.
inline constexpr int kHIDEventTap = 0;
inline constexpr int kHeadInsertEventTap = 0;
inline constexpr int kEventTapOptionDefault = 0;

// Event source state.
inline constexpr int kEventSourceStateCombinedSessionState = 1;

inline constexpr uint64_t eventMaskBit(uint32_t type) { return uint64_t{1} << type; }

// One keyboard event. Plain value; taps receive a pointer to it for their callback.
struct PLATFORM_API Event {
  uint32_t type = 0;
  int64_t keyCode = 0;
  int64_t sourceUserData = 0;
  uint64_t flags = 0;
  bool autoRepeat = false;
  // True for events made by createKeyboardEvent (posted by a program), false for the user's keyboard.
  bool synthetic = false;
};

PLATFORM_API int64_t getIntegerValueField(const Event* event, int field);
PLATFORM_API void setIntegerValueField(Event* event, int field, int64_t value);
PLATFORM_API uint64_t getFlags(const Event* event);
PLATFORM_API void setFlags(Event* event, uint64_t flags);

class PLATFORM_API EventSource {
 public:
  virtual ~EventSource() = default;
  // User data stamped into field 42 of every event made from this source (0 by default).
  int64_t userData = 0;
};

// A new event source, or null when the system refuses one.
PLATFORM_API std::shared_ptr<EventSource> createEventSource(int stateId);

// A key-down or key-up event, or null when it cannot be made. `source` may be null.
PLATFORM_API std::unique_ptr<Event> createKeyboardEvent(const EventSource* source, uint16_t keyCode, bool keyDown);

// Sends `event` into the system as if typed at `tapLocation`: it passes every enabled tap
// (each on its own run loop) and then reaches the focused application. Returns at once;
// any thread.
PLATFORM_API void post(int tapLocation, const Event* event);

// Tap callback: return `event` to pass it on unchanged, null to swallow it.
using TapCallback = Event* (*)(void* proxy, uint32_t type, Event* event, void* userInfo);

// An event tap (a Mach port on the real platform).
class PLATFORM_API EventTap {
 public:
  virtual ~EventTap() = default;
};

// Creates an active tap, or returns null when the system refuses (for instance when the
// process is not trusted for accessibility).
PLATFORM_API std::shared_ptr<EventTap> tapCreate(int location, int placement, int options, uint64_t eventsOfInterest,
                                                 TapCallback callback, void* userInfo);
PLATFORM_API void tapEnable(EventTap& tap, bool enable);
PLATFORM_API bool tapIsEnabled(const EventTap& tap);
// The run-loop source that serves the tap's callback on the loop holding it; null on failure.
PLATFORM_API std::shared_ptr<RunLoopSource> createRunLoopSource(EventTap& tap, int order);
// After invalidation the tap delivers nothing and is removed from the window server.
PLATFORM_API void invalidate(EventTap& tap);

// A hint for window servers that cannot swallow a key after the fact (X11): the chords,
// each a list of virtual key codes, whose keys the tap's owner may swallow. Such a server
// holds back only these keys until the callback's verdict; every other key then reaches
// the application whatever the callback returns. Replaces the previous hint; servers that
// see every key first (the simulated desktop) ignore it and answer true. A chord the
// server will not hold back for this tap (another client holds it) is observed only, the
// others are held back; false only when the server could not be asked. Any thread.
PLATFORM_API bool tapSetSwallowCandidates(EventTap& tap, const std::vector<std::vector<uint16_t>>& chords);

}  // namespace platform::events
