/* dnplatform.h: the platform library's own C surface, for hosts: which desktop the
 * process runs on, and how a host that runs its own main loop (libuv in Node and
 * Electron, GLib in GTK applications) serves the platform's main run loop without blocking.
 *
 * Backend selection. The process chooses its desktop once, at the library's first
 * platform call, from the environment variable DN_PLATFORM:
 *   "simulated"     the simulated desktop (simdesk.h controls it);
 *   "linux"         the real Linux desktop;
 *   unset or empty  the real Linux desktop: a production host never receives invented
 *                   desktop data;
 *   anything else   the real Linux desktop, with one line on standard error naming the
 *                   value.
 * SIMDESK_SCENARIO does not select the simulation. Changing DN_PLATFORM after the first
 * call has no effect.
 *
 * Display selection (the real desktop). Its display mechanisms (keys, the keyboard
 * layout, the clipboard, the frontmost application and the window list) follow the
 * session, decided once, at the first platform call:
 *   DN_DISPLAY=x11 or DN_DISPLAY=wayland   that session kind, whatever the session says
 *                                          (tests; sessions that report themselves wrongly);
 *   otherwise WAYLAND_DISPLAY set, or XDG_SESSION_TYPE=wayland: Wayland;
 *   otherwise X11.
 * Another value of DN_DISPLAY counts as unset, with one line on standard error. Changing
 * the variables later has no effect. On a Wayland session the X11 mechanisms are never
 * used, not even through XWayland; what the compositor cannot provide gives the
 * interfaces' documented "not available" answers, and dnplatform_capabilities says why.
 *
 * Every function is thread-safe unless it says otherwise; none throws or aborts, and none
 * prints anything except the lines above.
 */
#ifndef DNPLATFORM_H
#define DNPLATFORM_H

/* The release this header belongs to (the library's soname carries the major number). */
#define DNPLATFORM_VERSION_MAJOR 1
#define DNPLATFORM_VERSION_MINOR 0
#define DNPLATFORM_VERSION_PATCH 0
#define DNPLATFORM_VERSION_STRING "1.0.0"

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__GNUC__)
#define DNPLATFORM_API __attribute__((visibility("default")))
#else
#define DNPLATFORM_API
#endif

#define DNPLATFORM_ERR_NOT_MAIN_THREAD (-1) /* dnplatform_dispatch called off the main thread */
#define DNPLATFORM_ERR_NO_DESCRIPTOR (-2)   /* the system refused a file descriptor */
#define DNPLATFORM_ERR_INTERNAL (-3)        /* unexpected failure inside the library */

/* The backend the process runs on: "simulated" or "linux" (choosing it now if no call has
 * yet). Static string, never null, never freed. */
DNPLATFORM_API const char* dnplatform_backend(void);

/* A file descriptor that becomes readable whenever the main run loop or the main queue
 * has work: a block queued on the main queue, a signalled source on the main loop (a
 * keyboard tap's events, say), a main-loop timer that falls due (the library watches the
 * timers itself, so a host needs no timer), a delayed block reaching the main queue.
 * Watch it for input (poll, epoll, uv_poll_t, g_unix_fd_add) and call
 * dnplatform_dispatch on the main thread when it is readable.
 *
 * The same descriptor on every call, created at the first (close-on-exec, non-blocking).
 * Owned by the library for the life of the process: never read, write or close it.
 * Returns DNPLATFORM_ERR_NO_DESCRIPTOR when the system refuses one. Any thread. It may
 * now and then be readable with nothing to serve; dispatch then serves nothing. */
DNPLATFORM_API int dnplatform_main_fd(void);

/* Main thread only. Serves, without blocking, what the main loop has ready now: the main
 * queue's blocks, signalled sources and due timers, each on this thread. Clears the
 * descriptor's readiness first; when served work leaves more ready (a block that queues
 * another), the descriptor is readable again on return, so a host serves it on its next
 * turn instead of spinning here. Returns how many items it served (0 or more), or
 * DNPLATFORM_ERR_NOT_MAIN_THREAD off the main thread (serving nothing).
 *
 * A host may also use the libraries' own pumps (tamsel's processEvents runs the loop for
 * up to 0.1 s); they serve the same loop. */
DNPLATFORM_API int dnplatform_dispatch(void);

/* What the desktop the process runs on can do, as JSON text (one object):
 *   "backend"           "linux" or "simulated";
 *   "session"           "x11", "wayland" or "simulated";
 *   "sessionDecidedBy"  what decided it: "DN_DISPLAY", "WAYLAND_DISPLAY",
 *                       "XDG_SESSION_TYPE" or "default" (the real desktop only);
 *   "display"           the display reached (DISPLAY's value, or WAYLAND_DISPLAY's, else
 *                       "wayland-0"), null when there is none;
 *   "compositor"        the compositor (XDG_CURRENT_DESKTOP's value) or the X11 window
 *                       manager (its _NET_WM_NAME), null when it cannot be known;
 *   "protocols"         on Wayland, when the compositor answered: every global it offers
 *                       to this process, interface name to version;
 *   "services"          one object per service: keyboardMonitor, postingKeys,
 *                       keyboardLayout, clipboard, frontmostApplication, windowList,
 *                       accessibility, audio, keychain, lid, launch. Each is either
 *                       {"available": true, "mechanism": "<what serves it>"} or
 *                       {"available": false, "reason": "<why not>", "remedy": "<what the
 *                       user can do>"}.
 * The display's services are asked of the display server at each call (a few round trips,
 * 2 s at most); the other services name their mechanism, without checking that their
 * service runs (their own calls report that). Same keys on every call; texts are for
 * people (a settings screen), not for matching.
 *
 * Returns a new NUL-terminated UTF-8 string the caller releases with
 * dnplatform_free_string; null only when memory runs out. Any thread. Prints nothing
 * (libwayland itself may print a line on a protocol error of the compositor's). */
DNPLATFORM_API char* dnplatform_capabilities(void);

/* Releases a string this library returned (free()); null is ignored. Any thread. */
DNPLATFORM_API void dnplatform_free_string(char* string);

#ifdef __cplusplus
}
#endif

#endif /* DNPLATFORM_H */
