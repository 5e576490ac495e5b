/* simdesk.h: the C control surface of the simulated desktop, for hosts and their tests.
 *
 * The simulated desktop stands in for the real one on Linux: applications with
 * accessibility trees, the pasteboard, the keyboard and the window server. A host loads a
 * scenario (docs/scenario.md), presses keys as the user would, lets the main run loop run,
 * and reads back what a user could observe as JSON.
 *
 * The simulated desktop is one of the platform library's backends (dnplatform.h). A process
 * gets it only by asking: DN_PLATFORM=simulated in its environment before the library's
 * first platform call. Unset, the process gets the real desktop, and every function here
 * refuses: the int ones return SIMDESK_ERR_NOT_SIMULATED with the reason in
 * simdesk_last_error(), the void ones do nothing (their reason is kept the same way),
 * simdesk_snapshot returns null. None of them ever acts on the real desktop.
 * SIMDESK_SCENARIO does not select the simulation: it names the scenario a simulated
 * desktop starts with (a child process sees its parent's desktop), and is ignored on the
 * real desktop, so a variable left over in a production host never invents a desktop.
 * When the file it names cannot be loaded (missing, a directory, unreadable, not JSON, not
 * a valid desktop), the simulated desktop starts UNTRUSTED for accessibility, not as the
 * default trusted desktop, and one line on standard error gives the reason:
 *   simdesk: SIMDESK_SCENARIO "<path>": <reason>; the simulated desktop starts untrusted
 * so a harness with a typo in the path never gets "trusted" by accident. That line is the
 * only output of this header's functions and of the simulated desktop; nothing goes to
 * standard output.
 *
 * Every function may be called from any thread unless it says otherwise; none throws, none
 * aborts, and every pointer argument may be null (the call then fails with
 * SIMDESK_ERR_ARGUMENT or does nothing). Strings are NUL-terminated UTF-8.
 */
#ifndef SIMDESK_H
#define SIMDESK_H

/* The release this header belongs to (the library's soname carries the major number). */
#define SIMDESK_VERSION_MAJOR 1
#define SIMDESK_VERSION_MINOR 0
#define SIMDESK_VERSION_PATCH 0
#define SIMDESK_VERSION_STRING "1.0.0"

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__GNUC__)
#define SIMDESK_API __attribute__((visibility("default")))
#else
#define SIMDESK_API
#endif

/* Result codes (0 is success). */
#define SIMDESK_OK 0
#define SIMDESK_ERR_NOT_JSON (-1)         /* the scenario is not JSON */
#define SIMDESK_ERR_INVALID (-2)          /* the scenario is JSON but not a valid desktop */
#define SIMDESK_ERR_UNREADABLE_FILE (-3)  /* the scenario file cannot be read */
#define SIMDESK_ERR_ARGUMENT (-4)         /* null pointer, ill-formed UTF-8, value out of range */
#define SIMDESK_ERR_TIMEOUT (-5)          /* the wait ended before the desktop was idle */
#define SIMDESK_ERR_INTERNAL (-6)         /* unexpected failure inside the desktop */
#define SIMDESK_ERR_NOT_SIMULATED (-7)    /* the process runs on the real desktop (DN_PLATFORM) */

/* Replaces the whole simulated desktop with the scenario `scenario_json` (borrowed, read
 * before the call returns). Returns 0, or a negative code; on failure the previous desktop
 * stays in place and simdesk_last_error() tells why. */
SIMDESK_API int simdesk_load(const char* scenario_json);

/* The same with the scenario read from the file at `path`; SIMDESK_ERR_UNREADABLE_FILE when
 * it cannot be read: missing, unreadable, a directory, or larger than the size limit. */
SIMDESK_API int simdesk_load_file(const char* path);

/* Back to the default desktop: trusted, us layout, no applications, empty pasteboard,
 * no armed faults. */
SIMDESK_API void simdesk_reset(void);

/* Why the calling thread's last failed simdesk_* call failed, or "" when it succeeded.
 * Borrowed: owned by the library, valid until the calling thread's next simdesk_* call.
 * Never null. */
SIMDESK_API const char* simdesk_last_error(void);

/* What a user could observe, as JSON: trust, layout, frontmost application, focused
 * element with its value and selection, pasteboard items, posted synthetic events (see
 * docs/scenario.md, "Snapshot"). The caller owns the string and frees it with
 * simdesk_free. Null when memory runs out, or on the real desktop (SIMDESK_ERR_NOT_SIMULATED's
 * reason is then in simdesk_last_error()). */
SIMDESK_API char* simdesk_snapshot(void);

/* A key pressed (`down` non-zero) or released on the user's keyboard; `key_code` is a
 * virtual key code, 0 to 255. Modifier keys produce flags-changed events and set the flags
 * of later events while held. Returns at once with 0 (the event is delivered
 * asynchronously through the event taps to the frontmost application), or
 * SIMDESK_ERR_ARGUMENT. */
SIMDESK_API int simdesk_press(int key_code, int down);

/* Serves the main run loop (timers, the main queue, event taps on it) for `seconds` of
 * real time. Main thread only: from another thread, or with a negative or non-finite
 * `seconds`, it returns at once. */
SIMDESK_API void simdesk_run(double seconds);

/* Waits, at most `seconds` of real time, until every event handed to the window server has
 * passed the taps and reached the frontmost application. On the main thread it serves the
 * main run loop meanwhile. Returns 0 when idle, SIMDESK_ERR_TIMEOUT otherwise. */
SIMDESK_API int simdesk_wait_idle(double seconds);

/* Moves the platform clock forward by `seconds` (timers and delayed work fall due without
 * waiting). Negative or non-finite values are ignored. */
SIMDESK_API void simdesk_advance_clock(double seconds);

/* Grants (non-zero) or withdraws (0) this process's accessibility trust. */
SIMDESK_API void simdesk_set_trusted(int trusted);

/* Fault injection: the `n`th call (1-based) from now of `category` fails, and with
 * `persistent` non-zero every later one too. Returns 0 or SIMDESK_ERR_ARGUMENT. */
#define SIMDESK_FAULT_ACCESSIBILITY 0
#define SIMDESK_FAULT_PASTEBOARD 1
#define SIMDESK_FAULT_CORE_AUDIO 2
#define SIMDESK_FAULT_KEYCHAIN 3
#define SIMDESK_FAULT_EVENTS 4
SIMDESK_API int simdesk_fail_nth(int category, long n, int persistent);

/* Frees a string returned by this library (null is ignored). */
SIMDESK_API void simdesk_free(char* text);

#ifdef __cplusplus
}
#endif

#endif /* SIMDESK_H */
