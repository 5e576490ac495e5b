// Focus: the system-wide element's focused application is the application with an active
// window (the X11 active window's process is asked first when there is an X server), and
// its focused element is the element of that window with the focused state, found with
// one Collection query (a bounded search of the tree where the toolkit has no Collection).
// Nothing is remembered between reads, so a focus that moved is never answered stale.
// Under the session lock, inside a read.
#pragma once

#include "objects.h"

namespace platform::linuxdesk::ax {

struct Answer {
  platform::ax::AXError error = platform::ax::kAXErrorSuccess;
  platform::ax::Value value;  // null: no value
};
inline Answer fail(platform::ax::AXError code) { return {code, {}}; }

// The registered application (its root) whose process is `pid`; a null object when none.
Object applicationOf(int32_t pid);

// The application's active window (the one holding the keyboard focus); null when none.
Object activeWindow(const Object& app, Caller& caller);

// The application that has the active window, and that window.
struct FocusedApp {
  Object app, window;
  platform::ax::AXError windowError = platform::ax::kAXErrorSuccess;  // why the active application named no window
};
FocusedApp focusedApplication(platform::ax::AXError* error);

// The focused element of `app`, in `knownWindow` when given (else its active window).
Answer focusedElementOf(const Object& app, const Object& knownWindow);

// The process of the application that has the active window, as one read of its own (it
// takes the session lock and shares kReadLimit); none when the interface is unavailable or
// no application has an active window. Any thread: what the posting side names the focused
// window by where the compositor offers no window list (GNOME).
std::optional<int32_t> focusedProcess();

}  // namespace platform::linuxdesk::ax
