/*
 * libwendrel: text input into whatever application has the keyboard focus.
 *
 * Types dictated text in through the general pasteboard and a synthetic Command-V, and
 * puts the user's pasteboard back half a second later, every item, type and byte, in
 * order. Reads the text around the cursor of the focused element, its selection (through
 * the accessibility interface, or by a synthetic Command-C), and deletes backwards with
 * synthetic Delete keys.
 *
 * Ownership. Every string an export returns, or hands to the callback of
 * getSelectedTextBySimulateCopyAsync, is a NUL-terminated UTF-8 copy on the C heap (made
 * as strdup does) that belongs to the receiver from then on: release it with free() or
 * with freeString(). The library keeps no pointer to it. Strings the host passes in are
 * borrowed: they are read (and copied where needed) before the export returns.
 *
 * Threads. Every export may be called on any thread. insertText and insertRichText do
 * their pasteboard work on the main thread: called elsewhere they wait until the main
 * run loop has run it, so a caller must never hold the main thread while calling them
 * from another thread. The synthetic keystrokes of an insertion or a copy are posted
 * from the main dispatch queue, so the host must keep the main run loop and main queue
 * serviced. The remaining exports run wholly on the calling thread.
 *
 * Failures never end the host process: they come back as the documented result codes,
 * fixed JSON objects or empty strings. Argument errors are written to the system log
 * (standard error on this platform), one line each.
 *
 * The user's clipboard when the host quits (Linux, X11). After insertText the process owns
 * the user's restored clipboard, and X11 keeps contents only in their owner. At a normal
 * exit (static destructors run) the library hands them to a clipboard manager of the
 * freedesktop convention (one that owns CLIPBOARD_MANAGER, such as Xfce's settings daemon)
 * and waits at most 5 s for its answer: the user keeps every type, byte for byte. Without
 * such a manager, when it refuses or does not answer, after a crash or _exit, and while
 * the dictated item (transient) is still on the clipboard, the user keeps nothing: the
 * clipboard is left empty. Clipboard-history tools without the convention keep only what
 * they copied themselves (parcellite and diodon: the plain text). docs/linux.md has the
 * table. An X server that stops answering makes the pasteboard work fail within about 2 s
 * (insertText then answers 0), and the exit waits at most 7 s for it.
 *
 * Characters are user-perceived characters (extended grapheme clusters) wherever text is
 * counted, indexed or cut.
 *
 * Output. Some exports write lines to STANDARD OUTPUT, others (argument errors) to standard
 * error, each line whole and flushed; each export below lists its lines under "Prints".
 * PRIVACY: getCurrentInputState prints the user's SELECTED TEXT to standard output when it
 * reads the selection through text markers (web content and other marker-based fields),
 * and getSelectedText prints nothing of the text. A host that cares about privacy, or that
 * uses standard output as a protocol, must redirect standard output before calling them.
 */
#ifndef WENDREL_H
#define WENDREL_H

/* The release this header belongs to (the library's soname carries the major number). */
#define WENDREL_VERSION_MAJOR 1
#define WENDREL_VERSION_MINOR 0
#define WENDREL_VERSION_PATCH 0
#define WENDREL_VERSION_STRING "1.0.0"

#include <stdint.h>

#if defined(__GNUC__)
#define WENDREL_API __attribute__((visibility("default")))
#else
#define WENDREL_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Receives the copied text on the main thread, exactly once per request. The string
 * belongs to the callback: release it with free() or freeString(). */
typedef void (*wendrel_text_callback)(char* text);

/*
 * Types `text` (UTF-8, borrowed for the call) into the focused application: takes a
 * snapshot of the general pasteboard, writes one item with the text and the transient
 * marker "org.nspasteboard.TransientType", and queues Command-V on the main queue (on the
 * key the current layout gives for "v", else key 9). The snapshot is written back once
 * the paste has read the dictated item: 0.5 s after the keystroke was posted when the
 * application has read it by then (or when the pasteboard cannot tell whether it has),
 * else within 10 ms of its read, and 5 s after the keystroke at the latest, read or not.
 *   1  the text is on the pasteboard and the paste is queued (not a promise that an
 *      application took it)
 *   0  `text` is null ("insertText: Input parameter is null") or not valid UTF-8
 *      ("insertText: UTF-8 string conversion failed"); nothing is touched
 *   0  the pasteboard refused to be emptied or to take the text (each tried twice):
 *      nothing is pasted and the user's clipboard is left, or put back, as it was
 * Called on the main thread, the keystroke is posted only once the caller gives the main
 * run loop back.
 * Prints (standard error): the two argument messages above, when they apply. Nothing on
 * standard output; the text itself is never printed.
 */
WENDREL_API int32_t insertText(const char* text);

/*
 * As insertText, with an item that carries the plain `text` and the `html` ("public.html")
 * forms of the same content, then the transient marker. Both strings are UTF-8, borrowed.
 * Returns 1, or 0 when the pasteboard refused the text (as insertText) or for a rejected
 * argument, checked in this order:
 *   "insertRichText: HTML parameter is null"
 *   "insertRichText: Text parameter is null"
 *   "insertRichText: UTF-8 string conversion failed for HTML"
 *   "insertRichText: UTF-8 string conversion failed for text"
 * Prints (standard error): that message, when an argument is rejected. Nothing else.
 */
WENDREL_API int32_t insertRichText(const char* html, const char* text);

/*
 * The text around the cursor of the focused element as a compact JSON object:
 *   {"startIndex":n,"endIndex":m,"beforeText":"...","selectedText":"...","afterText":"..."}
 * beforeText holds at most the last 5000 characters before the selection, afterText at
 * most the first 5000 after it, selectedText the whole selection; startIndex counts the
 * characters of beforeText and endIndex = startIndex + the characters of selectedText.
 * Fixed forms instead, byte for byte:
 *   {"error":"no_focused_element"}          no focused element can be read (also when the
 *                                            process is not trusted for accessibility)
 *   {}                                      the element offers no usable selection
 *   {"error": "Failed to serialize result"} the object cannot be written as UTF-8 JSON
 * Never null (except when memory runs out). Caller frees.
 * Prints (standard output), when the element exposes its text through text markers and
 * the selection can be read that way: the line
 *   "✅ AXStringForTextMarkerRange attribute successfully retrieved: <selected text>"
 * WITH THE USER'S SELECTED TEXT in it.
 * Nothing for plain text fields read through their value and range.
 */
WENDREL_API char* getCurrentInputState(void);

/*
 * The focused element's selected text, or "" when it cannot be read.
 * Never null (except when memory runs out). Caller frees.
 * Prints (standard output): "Error: Accessibility permission not granted" without trust;
 * "Error: Could not get selected text, error code: <AXError>" when the read fails. Never
 * the text itself.
 */
WENDREL_API char* getSelectedText(void);

/*
 * Reads the selection by copying it: takes a snapshot of the general pasteboard and empties
 * it, then (on the main queue) presses Command-C on the key the layout gives for "c" (else
 * key 8); 0.1 s later it reads the pasteboard's plain text, writes the snapshot back and
 * calls `callback` on the main thread with the copied text ("" when nothing was copied, or
 * when the key events could not be made: then the snapshot is written back at once).
 * Returns at once. `callback` is called exactly once and must stay valid until then; a
 * null `callback` makes the call do nothing.
 * Ownership: the string handed to `callback` (never null) belongs to the callback, which
 * releases it with free() or freeString().
 * Prints nothing.
 */
WENDREL_API void getSelectedTextBySimulateCopyAsync(wendrel_text_callback callback);

/*
 * Presses Delete (backspace, key 51) `count` times, about 3 ms per press, on the calling
 * thread. Returns one of the WENDREL_DELETE_* codes below.
 * What one press removes is the focused application's choice: on macOS and in GTK 3
 * applications on Linux, one user-perceived character. Some applications remove less and
 * leave part of a character behind (docs/linux.md, "Toolkit quirks"):
 *   - Qt 5 applications (tried with featherpad's editor) remove one code point: a
 *     thumbs-up with a skin tone loses its modifier first, then the thumb;
 *   - Firefox (Gecko, a text area or a contenteditable element) removes a combining mark
 *     alone (an e with a combining acute becomes e), an emoji with its modifier whole;
 *   - a terminal sends its erase byte to the program once per press.
 * The presses are not counted again against the text: `count` presses, whatever the
 * application removes with them.
 * Prints (standard output): "Deleted <count> characters backward" when done; "Error:
 * Invalid delete count" (-1); "Error: Failed to create event source" (-2).
 */
#define WENDREL_DELETE_DONE 0                 /* every press posted */
#define WENDREL_DELETE_INVALID_COUNT (-1)     /* `count` below 1; nothing pressed */
#define WENDREL_DELETE_NO_EVENT_SOURCE (-2)   /* the key events could not be made */
WENDREL_API int32_t deleteBackward(int32_t count);

/* Releases a string this library returned or handed to a callback (free()); null is ignored.
 * Prints nothing. */
WENDREL_API void freeString(char* string);

#ifdef __cplusplus
}
#endif

#endif /* WENDREL_H */
