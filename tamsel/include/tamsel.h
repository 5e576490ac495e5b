/*
 * libtamsel: global keyboard monitoring for the dictation host.
 *
 * The library puts one system-wide keyboard event tap on the main run loop. For every key
 * the user presses or releases it updates the set of held keys, swallows the event when
 * the held keys form one of the host's target shortcuts (the event then reaches no
 * application), and reports the event to the host's keyboard callback. When the window
 * server disables the tap (a slow answer, or the user's input being suspended) the
 * library tells the host and puts a new tap in place by itself.
 *
 * Threads. The library's state lives on the main thread (the process's initial thread):
 * the tap callback, the watcher timer, the reports to the host and the restart all run
 * there, from the main run loop and the main dispatch queue. The host must keep both
 * serviced, for example by calling processEvents() regularly. The exports are meant to be
 * called on the main thread; called on another thread, every export except processEvents
 * hands its work to the main queue and waits for the main thread to run it, so such a call
 * must never come from a thread the main thread is itself waiting for.
 *
 * Failures never reach the host as crashes or exceptions: startMonitor() answers false,
 * and every other failure leaves the previous state in force. On the X11 desktop every
 * wait on the X server has a deadline: with a server that stops answering, startMonitor()
 * answers false and updateTargetShortcuts() and stopMonitor() return, each within about a
 * second.
 *
 * Output. No export prints anything, on standard output or standard error: keys the user
 * types are reported only to the host's callback, never written out.
 *
 * Key names: fixed names for keys that do not depend on the layout ("LeftCmd",
 * "RightCmd", "LeftShift", "RightShift", "LeftOption", "RightOption", "LeftCtrl",
 * "RightCtrl", "Fn", "CapsLock", "Space", "Enter", "Tab", "Delete", "Escape",
 * "ForwardDelete", "Left", "Right", "Up", "Down", "Home", "End", "PageUp", "PageDown",
 * "Help", "F1".."F20", "Numpad0".."Numpad9", "NumpadDecimal", "NumpadMultiply",
 * "NumpadAdd", "NumpadClear", "NumpadDivide", "NumpadEnter", "NumpadSubtract",
 * "NumpadEquals", "VolumeUp", "VolumeDown", "Mute", "Section", "Backslash2", "Eisu",
 * "Kana", "ContextMenu"); letter, digit and punctuation keys are named by the character
 * the current layout types for them, upper-cased ("A", "SS" for a sharp s, "-", "/").
 * A key with no name at all is "unknown-<code>". Names compare case-sensitively and
 * canonically ("A" and "a" differ; precomposed and decomposed forms are equal).
 */
#ifndef TAMSEL_H
#define TAMSEL_H

/* The release this header belongs to (the library's soname carries the major number). */
#define TAMSEL_VERSION_MAJOR 1
#define TAMSEL_VERSION_MINOR 0
#define TAMSEL_VERSION_PATCH 0
#define TAMSEL_VERSION_STRING "1.0.0"

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/*
 * The host's keyboard callback.
 *
 * Called on the main thread, from the main dispatch queue, once per key event the tap saw,
 * in the order the events arrived, never concurrently with itself, and always after the
 * event's fate was decided (the answer is ignored and cannot change it):
 *   keyCode      the event's virtual key code;
 *   keyName      the key's name on the layout in force when the event arrived;
 *   keyState     1 the key went down (auto-repeat included), 0 it went up, -1 another
 *                kind of event;
 *   isBlocked    1 the library swallowed the event, 0 it passed it on;
 *   pressedKeys  the keys held once the event was applied, oldest press first, as a
 *                compact JSON array of objects {"keyCode": int, "keyName": string,
 *                "enKeyName": string} ("enKeyName" is the key's US-QWERTY name, or "" when
 *                the key has none on the current layout); "[]" when no key is held.
 *
 * Restart notice: when the window server disabled the tap, the same callback is called
 * with keyCode TAMSEL_RESTART_NOTICE, keyName the reason ("tapDisabledByTimeout" or
 * "tapDisabledByUserInput"), keyState and isBlocked TAMSEL_RESTART_NOTICE and pressedKeys
 * "[]"; a new tap is created right after it.
 *
 * Both strings are NUL-terminated UTF-8 owned by the library and valid only until the
 * callback returns: copy what you keep, free nothing. A report queued before stopMonitor()
 * is still delivered afterwards, to the callback that was in force when the event
 * arrived, so keep a callback valid until the main queue has been served after the stop.
 */
typedef bool (*KeyboardEventCallback)(int32_t keyCode, const char* keyName, int32_t keyState, int32_t isBlocked,
                                      const char* pressedKeys);

/* keyCode, keyState and isBlocked of the restart notice. */
#define TAMSEL_RESTART_NOTICE (-8888)

/*
 * Mock-event marker. A keyboard event whose source user data (integer field 42) holds
 * exactly this 64-bit value is the library's own probe: the running tap swallows it
 * whatever its type, records its key code as seen, updates no held-key state and reports
 * nothing to the host. A program posting such probes stamps this value into its event
 * source's user data. The bytes spell "TAMSELMK".
 */
#define TAMSEL_MOCK_EVENT_MARKER ((int64_t)0x54414D53454C4D4BLL)

/*
 * Starts monitoring with `callback` (may be NULL: the tap then passes every event and
 * reports nothing). Any earlier tap and watcher are torn down first, so calling it twice
 * leaves one tap. Returns true when the tap is in place on the main run loop; false when
 * the window server refused the tap (for example, the process is not trusted for
 * accessibility) or its run-loop source could not be made. After a refused tap the
 * callback stays stored and the host may call startMonitor again later.
 * The library keeps `callback` until stopMonitor() (and a restart keeps using it).
 * On X11 a target shortcut that another program already holds (a desktop's input-source
 * switch on Super+Space) does not refuse the tap: that shortcut's keys go to the other
 * program and are still reported; the other shortcuts are swallowed as usual.
 */
bool startMonitor(KeyboardEventCallback callback);

/*
 * Stops monitoring: the tap, its run-loop source and the watcher go away and the callback
 * is forgotten (reports already queued are still delivered). The target shortcuts and
 * the held-key state stay. Stopping when nothing runs does nothing.
 */
void stopMonitor(void);

/*
 * Lets the main run loop run for at most 0.1 seconds: the tap's events, the watcher
 * timer and the main dispatch queue (reports, restart notice, restart) are served.
 * May be called from any thread; off the main thread it waits until the main thread has
 * run the slice, so it must not be called from a thread the main thread is waiting for.
 */
void processEvents(void);

/*
 * Replaces the target shortcuts. `jsonData` is NUL-terminated UTF-8, owned by the caller
 * and only read during the call: a JSON array of arrays of key names, one inner array
 * per shortcut, e.g. [["LeftCmd","Space"],["Fn"]]. An empty outer array removes every
 * target; inner arrays that are empty or hold only empty strings are ignored; duplicate
 * names within a shortcut count once. NULL, ill-formed UTF-8, text that is not JSON, and
 * JSON of any other shape (an object, a string, a number among the names, an array of
 * strings) are rejected whole and the previous targets stay in force. The held-key state
 * is not touched.
 */
void updateTargetShortcuts(const char* jsonData);

/* Forgets every held key (for example after the host lost track of the keyboard). */
void resetPressingKeycodes(void);

/*
 * Sets the watcher's period in seconds (5.0 until changed). Values that are not finite
 * and strictly positive (0, negative, NaN, infinity) are ignored. While monitoring, the
 * watcher restarts at once with the new period; otherwise it applies at the next start.
 */
void setWatcherInterval(double interval);

#ifdef __cplusplus
}
#endif

#endif /* TAMSEL_H */
