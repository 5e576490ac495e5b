// Keyboard event taps through the kernel's input devices (evdev), for sessions where no
// display protocol shows a client every key (Wayland), or where DN_KEYBOARD_MONITOR=evdev
// asks for it (access.h).
//
// Observing: every keyboard (an event node with EV_KEY and the letter keys, no pointer
// axes) under /dev/input, found when the tap is made and followed as keyboards come and go
// (inotify on /dev/input: a node created, or given its permissions by udev; a node removed
// or a read that answers ENODEV), read through libevdev by one thread of the tap. Each key
// maps to its macOS key code through the evdev table (keys outside it pass unreported);
// modifier keys arrive as flags-changed events (their auto-repeat is not reported and goes
// as its press went: a swallowed modifier's repeats are swallowed too) and
// every event carries the device-independent flags of the modifiers held (Super is
// Command, Caps Lock toggles Alpha Shift, Fn as the table maps it). Auto-repeat (value 2)
// arrives as key-down with autoRepeat set. Events reach the callback through the tap's
// run-loop source on the loop that holds it, in order: the events of several keyboards in
// the order the kernel stamped them.
//
// Swallowing: the tap grabs every keyboard (EVIOCGRAB: no other reader of the node gets
// its events) and re-emits the events that pass through one uinput keyboard of its own
// ("dictation-native virtual keyboard", which the tap never grabs), in the order they
// came, each frame as soon as its fate is known; a swallowed key event is not re-emitted
// (nor its scan code, nor its frame's report when nothing else of the frame is). Until
// tapSetSwallowCandidates names chords, every key waits for the callback's verdict; after
// that, only the keys of the chords do (modifiers too), and any other key passes at once
// unless an earlier event still waits (order is kept). LEDs that readers of the virtual
// keyboard set (Caps Lock, Num Lock) are written to every grabbed keyboard. A keyboard
// that has a key down when it is found is grabbed once all its keys are up, so no key
// is left held for the other readers; until then its keys are reported and reach them
// directly. A keyboard another process grabs is not read; its grab is tried again every
// 100 ms.
//
// Timeout: a key without a verdict after kVerdictTimeoutSeconds (the host stopped serving
// the loop) passes, the tap disables itself and its callback receives the timeout notice
// (kEventTapDisabledByTimeout).
//
// The grabs and the virtual keyboard exist only while the tap is enabled: disabling or
// invalidating the tap passes whatever still waits, then lets the keyboards go and
// removes the virtual keyboard; the kernel does both itself when the process ends, since
// they are held by descriptors. tapCreate answers null when this process may not read
// the input devices or write /dev/uinput (access.h says which), or the virtual keyboard
// cannot be made.
#pragma once

#include <platform/events.h>

namespace platform::linuxdesk::evdev {

using platform::events::EventTap;
using platform::events::TapCallback;

inline constexpr double kVerdictTimeoutSeconds = 1.0;
inline constexpr const char* kVirtualKeyboardName = "dictation-native virtual keyboard";

std::shared_ptr<EventTap> tapCreate(int location, int placement, int options, uint64_t eventsOfInterest,
                                    TapCallback callback, void* userInfo);
void tapEnable(EventTap& tap, bool enable);
bool tapIsEnabled(const EventTap& tap);
std::shared_ptr<platform::RunLoopSource> createRunLoopSource(EventTap& tap, int order);
void invalidate(EventTap& tap);
bool tapSetSwallowCandidates(EventTap& tap, const std::vector<std::vector<uint16_t>>& chords);

}  // namespace platform::linuxdesk::evdev
