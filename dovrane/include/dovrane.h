/*
 * libdovrane: the focus context of the user's cursor.
 *
 * Describes the frontmost application, its focused window and the focused element as JSON,
 * reads the focused window's visible text, gathers the text before and after the focused
 * element, and switches on the enhanced accessibility interface of the frontmost
 * application's windows.
 *
 * Ownership. Every string an export returns, or hands to an asynchronous callback, is a
 * NUL-terminated UTF-8 copy on the C heap that belongs to the receiver from then on. Release
 * it with free() or with freeString(). The library keeps no pointer to it.
 *
 * Threads. Synchronous exports may be called on any thread and run wholly on it; they block
 * while the focused application answers accessibility requests. Each ...Async export returns
 * at once, runs the work of its synchronous twin on a worker thread of the user-initiated
 * global queue, and then calls the callback exactly once, on the main thread (from the main
 * dispatch queue), with the same result the synchronous export would have returned. Callbacks
 * of overlapping requests come in no fixed order. The host must keep the main run loop and
 * main queue serviced and keep the callback valid until it has been called. An ...Async export
 * given a null callback does nothing.
 *
 * Failures never end the host process: they come back as the documented result codes, error
 * objects, empty strings or null.
 *
 * Characters are user-perceived characters (extended grapheme clusters) wherever a length
 * or budget is counted.
 *
 * Output. Some exports write diagnostic lines to STANDARD OUTPUT (never standard error),
 * each line whole and flushed; each export below lists its lines under "Prints". None of
 * them carries text read from an application, only counts, codes and fixed messages. A
 * host that uses standard output as a protocol should redirect it before calling them.
 *
 * Browsers. These bundle identifiers, and only these (exact match), count as web browsers:
 *   com.apple.Safari, com.google.Chrome, com.microsoft.edgemac, org.mozilla.firefox,
 *   com.vivaldi.Vivaldi, com.operasoftware.Opera, org.chromium.Chromium,
 *   com.brave.Browser, com.apple.Safari.WebApp
 * and, on the Linux desktop, where an application's bundle identifier is its desktop-file
 * id, these: firefox-esr, firefox, chromium, google-chrome, microsoft-edge, brave-browser,
 * vivaldi-stable, org.gnome.Epiphany (the Flatpak ids of Firefox and Chromium are already
 * in the first list).
 * For them getFocusedAppInfo adds "isWebBrowser", "webURL", "webTitle" and
 * getFocusedVisibleText reads the web page's area ("AXWebArea") rather than the window.
 */
#ifndef DOVRANE_H
#define DOVRANE_H

/* The release this header belongs to (the library's soname carries the major number). */
#define DOVRANE_VERSION_MAJOR 1
#define DOVRANE_VERSION_MINOR 0
#define DOVRANE_VERSION_PATCH 0
#define DOVRANE_VERSION_STRING "1.0.0"

#include <stdint.h>

#if defined(__GNUC__)
#define DOVRANE_API __attribute__((visibility("default")))
#else
#define DOVRANE_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Receives an asynchronous result on the main thread, once per request. The string (which
 * may be null where the synchronous twin may return null) belongs to the callback: release
 * it with free() or freeString(). The same rule for every ...Async export of this library.
 * An ...Async export prints what its synchronous twin prints, from the worker thread. */
typedef void (*dovrane_result_callback)(char* result);

/*
 * The frontmost application and its focused window as a compact JSON object:
 * "appName", "processId", "bundleId", "executablePath", "bundlePath", "isActive", "isHidden",
 * "isTerminated", "activationPolicy" always; "windowTitle", "windowBounds" {"x","y","width",
 * "height"}, "windowId", "isWebBrowser" (true), "webURL", "webTitle" when known.
 * "isWebBrowser", "webURL" and "webTitle" only for the browsers listed above.
 * Returns null when there is no frontmost application or when the object cannot be written.
 * Caller frees a non-null result.
 * Prints: "Error: Could not get frontmost application" when there is none.
 */
DOVRANE_API char* getFocusedAppInfo(void);

/* getFocusedAppInfo on a worker; `callback` receives its result (possibly null) on the main
 * thread, exactly once. */
DOVRANE_API void getFocusedAppInfoAsync(dovrane_result_callback callback);

/*
 * The focused element as a compact JSON object ("role", "subrole", "identifier", "label",
 * "title", "help", "placeholder", "enabled", "focused", "selected", "url", "bounds",
 * "domIdentifier", "domClassList", "editable", "multiline": each only when known).
 * "{}" without accessibility permission, without a focused element, or when the element's
 * description cannot be written. Never null (except when memory runs out). Caller frees.
 * Prints: "Error: Accessibility permission not granted" without permission;
 * "Failed to get focused element or error occurred. Error code: <AXError>" when the focused
 * element cannot be read.
 */
DOVRANE_API char* getFocusedElementInfo(void);

/* getFocusedElementInfo on a worker; `callback` receives its result on the main thread,
 * exactly once. */
DOVRANE_API void getFocusedElementInfoAsync(dovrane_result_callback callback);

/*
 * The readable text of the frontmost application's focused (else main) window, or of the
 * web page inside it for one of the browsers listed above, as plain text of at most
 * `maxLength` characters. `timeoutMs` <= 0 means no timeout; `maxLength` <= 0 gives "".
 * The empty string when nothing can be read. Never null (except when memory runs out).
 * Caller frees.
 * Prints: "Error: Accessibility permission not granted" without permission; "Error: Could
 * not get frontmost application" when there is none; once a window is found, "DEBUG:
 * Invalid maxLength: <n>" for `maxLength` <= 0, "DEBUG: getFocusedVisibleTextSync timeout
 * after <seconds> seconds" when the time ran out, "DEBUG: collectVisibleTexts reached max
 * depth 50, stopping recursion" for each branch cut at depth 50, and always last "DEBUG:
 * Collected <n> characters, final text length: <m>, limit: <maxLength>".
 */
DOVRANE_API char* getFocusedVisibleText(int32_t maxLength, int32_t timeoutMs);

/* getFocusedVisibleText on a worker; `callback` receives its result on the main thread,
 * exactly once. */
DOVRANE_API void getFocusedVisibleTextAsync(int32_t maxLength, int32_t timeoutMs, dovrane_result_callback callback);

/*
 * Up to `beforeChars` characters of text before the focused element and up to `afterChars`
 * after it, as the compact JSON object {"beforeContent": ..., "afterContent": ...}; with
 * "timeout": true (and an empty "afterContent") when `timeoutMs` (> 0) ran out during the
 * walk before the element, or when the focused application stopped answering during either
 * walk (busy, frozen or gone: a read failed with kAXErrorCannotComplete), so that text cut
 * short by an unresponsive application is never reported as all there is. A timeout that
 * strikes during the walk after the element only ends that walk: no "timeout" key. Error
 * objects, byte for byte:
 *   {"error": "Accessibility permission not granted"}
 *   {"error": "Failed to get focused element"}
 *   {"error": "Failed to serialize result"}
 *   {"error": "Timeout occurred", "timeout": true}
 * Never null (except when memory runs out). Caller frees.
 * Prints: "Error: Accessibility permission not granted" without permission; "Failed to get
 * focused element or error occurred. Error code: <AXError>" without a focused element;
 * "DEBUG: getFocusedElementRelatedContentSync timeout after <seconds> seconds" when the
 * time ran out.
 */
DOVRANE_API char* getFocusedElementRelatedContent(int32_t beforeChars, int32_t afterChars, int32_t timeoutMs);

/* getFocusedElementRelatedContent on a worker; `callback` receives its result on the main
 * thread, exactly once. */
DOVRANE_API void getFocusedElementRelatedContentAsync(int32_t beforeChars, int32_t afterChars, int32_t timeoutMs,
                                                      dovrane_result_callback callback);

/*
 * Sets "AXEnhancedUserInterface" to true on the frontmost application's main window, else
 * one of its windows, else its focused window, else the application element itself.
 * Returns one of the DOVRANE_ENHANCED_UI_* codes below.
 * Prints: "Error: Accessibility permission not granted" (-1); "Error: Could not get
 * frontmost application via NSWorkspace" (-2).
 */
#define DOVRANE_ENHANCED_UI_SET 0            /* set on some element, or the host itself is frontmost (nothing done) */
#define DOVRANE_ENHANCED_UI_NO_PERMISSION (-1) /* no accessibility permission */
#define DOVRANE_ENHANCED_UI_NO_APP (-2)      /* no frontmost application */
#define DOVRANE_ENHANCED_UI_NO_WINDOW (-3)   /* the frontmost application has neither a focused nor a main window */
#define DOVRANE_ENHANCED_UI_NOT_SET (-4)     /* the attribute could be set nowhere */
DOVRANE_API int32_t setFocusedWindowEnhancedUserInterface(void);

/* Releases a string this library returned or handed to a callback (free()); null is ignored.
 * Prints nothing. */
DOVRANE_API void freeString(char* string);

#ifdef __cplusplus
}
#endif

#endif /* DOVRANE_H */
