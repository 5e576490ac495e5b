/*
 * libbrintel: system utilities for the dictation host.
 *
 *   - the audio devices as JSON, synchronously or with a callback;
 *   - muting and unmuting the sound output, and asking whether it is muted;
 *   - recording-latency tests (device discovery, engine start, first sound);
 *   - a persistent identifier for this machine and user account;
 *   - the lid state, launching an application, the accessibility permission.
 *
 * Conventions for every function below:
 *   - No function raises, aborts or lets an error reach the host: failures come back as
 *     the values each function names.
 *   - A "result string" is a NUL-terminated UTF-8 string allocated with malloc (strdup);
 *     the receiver owns it and releases it with the C library's free(). This library has
 *     no release function of its own.
 *   - A "borrowed string" is valid only while the callback that receives it runs; copy
 *     what you keep, and never free it.
 *   - "Main thread" is the process's initial thread. Callbacks delivered there run only
 *     while the host serves the main run loop / main dispatch queue.
 *   - Callback pointers must stay valid until they have been called.
 *   - brintel_text_callback's string is OWNED DIFFERENTLY BY EACH EXPORT: a result string
 *     for getAudioDevicesJSONAsync (the callback frees it), a borrowed string for
 *     testDeviceListLatency and testAudioLatency (never freed). Each export's
 *     "Ownership:" line says which.
 *   - Output: every line this library prints goes to STANDARD OUTPUT, whole and flushed;
 *     each export lists its lines under "Prints". None carries the user's text; the
 *     latency lines carry device names, launchApplicationByName the name and path of the
 *     application. A host that uses standard output as a protocol should redirect it.
 *
 * Compiles as C (C99 or later) and C++.
 */
#ifndef BRINTEL_H
#define BRINTEL_H

/* The release this header belongs to (the library's soname carries the major number). */
#define BRINTEL_VERSION_MAJOR 1
#define BRINTEL_VERSION_MINOR 0
#define BRINTEL_VERSION_PATCH 0
#define BRINTEL_VERSION_STRING "1.0.0"

#include <stdbool.h>
#include <stdint.h>

#if defined(__cplusplus)
extern "C" {
#endif

/* Receives a result string or a borrowed string, as each function says. */
typedef void (*brintel_text_callback)(const char* text);
/* Receives a lid code (see deviceIsLidOpen). */
typedef void (*brintel_code_callback)(int32_t code);

/* ---- Audio devices ---------------------------------------------------------------- */

/*
 * On Linux the audio exports ask the PulseAudio server (or PipeWire's pulse server) named
 * by PULSE_SERVER or the client configuration; none is ever started. Each request waits
 * at most 2 seconds for the server. Without a server, or with one killed during a call,
 * the documented failure comes at once: {"error": "Failed to get device list size"},
 * muteAudio/unmuteAudio 0, isAudioMuted -1, no microphones for the latency tests, and a
 * recording that stops mid-test ends in "Test timeout". A server that is alive but does
 * not answer costs each request its 2 seconds: getAudioDevicesJSON then fails within 6.
 */

/*
 * The audio devices as pretty-printed JSON:
 *   {"inputDevices": [...], "outputDevices": [...], "defaultInputDeviceID": n,
 *    "defaultOutputDeviceID": n}
 * Each device: "deviceID", "name", "manufacturer", "transportType" ("Bluetooth", "USB",
 * "Built-in", "AirPlay", "Thunderbolt", "Virtual", "PCI", "FireWire" or "Unknown"),
 * "isInput", "isOutput", "isDefault", "sampleRate", "channels", "volume" (absent when
 * unreadable), "isMuted" (absent when unreadable), "isAlive". A device with both sides
 * appears in both arrays, described by its input side. Keys whose value cannot be read
 * are left out, never null.
 * On failure the text is a one-line error object instead, for example
 *   {"error": "Failed to get device list"}
 * Runs on the calling thread, any thread.
 * Returns a result string (the caller frees it). Null only if memory is exhausted.
 * Prints nothing.
 */
char* getAudioDevicesJSON(void);

/*
 * The same JSON, computed on a background queue. `callback` is called exactly once, on
 * the main thread, with a result string that the callback's owner must free (null only if
 * memory is exhausted). Returns at once. A null callback makes this a no-op.
 * Ownership: the string is a RESULT STRING: the callback owns it and frees it with free()
 * (it is declared const char* only because the callback type is shared).
 * Prints nothing.
 */
void getAudioDevicesJSONAsync(brintel_text_callback callback);

/* ---- System output mute ------------------------------------------------------------ */

/*
 * Mutes the system's default output device (whichever it is at the moment of the call).
 * Returns 1 when the mute control was set, 0 otherwise. Any thread.
 * Prints: "System audio muted successfully." or "Error: Failed to mute system audio.",
 * the latter preceded by one line naming the cause: "Error: Could not get default output
 * device ID. Status: <n>", "Error: The mute property for the default output device cannot
 * be set." or "Error: AudioObjectSetPropertyData failed for mute. Status: <n>".
 */
int32_t muteAudio(void);

/* Unmutes the default output device; as muteAudio, with "System audio unmuted
 * successfully." / "Error: Failed to unmute system audio.". Any thread. */
int32_t unmuteAudio(void);

/* BRINTEL_MUTED (1), BRINTEL_NOT_MUTED (0), or BRINTEL_MUTE_UNKNOWN (-1) when the state
 * cannot be read. Any thread.
 * Prints: one "Error: ... Status: <n>" line when the state cannot be read, else nothing. */
int32_t isAudioMuted(void);
#define BRINTEL_MUTED 1
#define BRINTEL_NOT_MUTED 0
#define BRINTEL_MUTE_UNKNOWN (-1)

/* ---- Recording latency tests ------------------------------------------------------- */

/*
 * Lists the microphones and measures how long that took. Runs entirely on the calling
 * thread: `callback` receives pretty-printed JSON with sorted keys ("deviceCount",
 * "devices", "fetchTime", "timestamp") before this returns. A null callback makes this a
 * no-op.
 * Ownership: the string is BORROWED: valid while the callback runs; copy it, never free it.
 * Prints: progress lines prefixed "[AudioMonitor] " (they name the devices found).
 */
void testDeviceListLatency(brintel_text_callback callback);

/*
 * Lists the microphones, then, one after another with half a second between them,
 * measures for each how long an audio engine takes to start and to deliver the first
 * sound (10 seconds at most per device). `callback` is called exactly once with
 * pretty-printed JSON with sorted keys ("audioLatency", "deviceLatency", "timestamp") as a
 * borrowed string:
 *   - when no microphone is found: at once, on the calling thread, before this returns;
 *   - otherwise: later, on the main thread (the host must serve the main run loop).
 * Returns as soon as the first test has been set up. A null callback makes this a no-op.
 * Ownership: the string is BORROWED: valid while the callback runs; copy it, never free it.
 * Prints: progress lines prefixed "[AudioMonitor] " (they name the devices tested).
 */
void testAudioLatency(brintel_text_callback callback);

/* ---- Device identifier -------------------------------------------------------------- */

/*
 * This machine's and user account's identifier: a UUID text of 36 characters, the same
 * on every call and across runs. It is kept in the keychain and in a cache file
 * ("device.cache" in the application's folder under the user's data directory); a copy
 * that is missing or wrong is repaired from the other, and a new random (version 4,
 * upper-case) identifier is made only when neither holds one. A keychain item the keychain
 * refuses to read (locked, access denied) is never replaced: the call falls back on the
 * cache file, and the item wins again once it can be read. Overlapping calls in one
 * process are serialised, so they return the same identifier.
 * Any thread; may block on file and keychain I/O.
 * Returns a result string (the caller frees it). Null only if memory is exhausted.
 * Prints nothing.
 */
char* getDeviceId(void);

/* ---- Lid, launch, accessibility ---------------------------------------------------- */

/* BRINTEL_LID_OPEN (1), BRINTEL_LID_CLOSED (0), or BRINTEL_LID_UNKNOWN (-1): undetermined
 * (no power-management service, or a machine without a lid). Runs on the calling thread,
 * any thread. Prints nothing. */
int32_t deviceIsLidOpen(void);
#define BRINTEL_LID_OPEN 1
#define BRINTEL_LID_CLOSED 0
#define BRINTEL_LID_UNKNOWN (-1)

/* The same code, read on a background queue and passed to `callback` exactly once, on
 * the main thread. Returns at once. A null callback makes this a no-op. Prints nothing. */
void deviceIsLidOpenAsync(brintel_code_callback callback);

/*
 * Launches the application whose bundle identifier is `name`, or failing that, the one
 * with that name. `name` is borrowed for the call (UTF-8; may be null). Returns true when
 * the application was launched. Null, empty and non-UTF-8 names return false; null and
 * empty ones without output. Calling thread, any thread.
 * Prints: "Found application at: <path>" then, on failure, "Failed to launch application
 * <name> at path <path>. Error: <error>"; or "Application not found: <name>".
 */
bool launchApplicationByName(const char* name);

/* 1 when this process is trusted for accessibility, else 0. Never shows a prompt.
 * Any thread. Prints nothing. */
int32_t checkAccessibilityPermission(void);

#if defined(__cplusplus)
}
#endif

#endif /* BRINTEL_H */
