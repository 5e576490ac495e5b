#!/usr/bin/python3
# A GTK 3 host of the libraries, as an Electron or GTK application is one: GTK's own
# accessibility bridge (at-spi2-atk, on libatspi) serves its window, an entry holding
# "host text", while the process reads another application through libdovrane.
#
#   host.py LIBDNPLATFORM LIBDOVRANE
#
# Its own GLib main loop serves the libraries' main thread (dnplatform_main_fd and
# dnplatform_dispatch); 150 ms after each read it reads the focused application on the main
# thread again and the focused element on libdovrane's worker (the callback comes back
# through the main fd), so that its main loop idles between reads, however slow they are,
# one JSON line each on standard output: {"app": ...} and {"element": ...}. "ready" once
# its window is shown. SIGUSR1 pauses the reads and SIGUSR2 resumes them, each answered
# with {"paused": true or false} once no read is under way: the host then idles in its own
# main loop, where only the host's iteration serves its bridge. Exits 77 without python3-gi or GTK 3. Its window takes no focus:
# the application read keeps it. Runs until killed.
import ctypes
import json
import signal
import sys

try:
    import gi

    gi.require_version("Gtk", "3.0")
    from gi.repository import GLib, Gtk
except (ImportError, ValueError) as error:
    print("no GTK 3 through python3-gi: %s" % error, flush=True)
    sys.exit(77)

platform = ctypes.CDLL(sys.argv[1])
dovrane = ctypes.CDLL(sys.argv[2])
libc = ctypes.CDLL(None)
dovrane.getFocusedAppInfo.restype = ctypes.c_void_p
Callback = ctypes.CFUNCTYPE(None, ctypes.c_void_p)


def taken(result):
    if not result:
        return None
    text = ctypes.string_at(result).decode("utf-8", "replace")
    libc.free(ctypes.c_void_p(result))
    try:
        return json.loads(text)
    except ValueError:
        return text


pending = [False]
paused = [False, False]  # asked, answered


def answer_pause():
    if not pending[0] and paused[0] != paused[1]:
        paused[1] = paused[0]
        print(json.dumps({"paused": paused[1]}), flush=True)


def on_element(result):
    pending[0] = False
    print(json.dumps({"element": taken(result)}), flush=True)
    answer_pause()


on_element_callback = Callback(on_element)


def poll():
    if paused[0]:
        answer_pause()
    else:
        print(json.dumps({"app": taken(dovrane.getFocusedAppInfo())}), flush=True)
        if not pending[0]:
            pending[0] = True
            dovrane.getFocusedElementInfoAsync(on_element_callback)
    # Again 150 ms after this read ends: a repeating timeout whose callback outlasts its
    # interval fires again at once, and a main loop that only reads answers its bridge's
    # callers once per read.
    GLib.timeout_add(150, poll)
    return False


def pause(value):
    paused[0] = value
    answer_pause()
    return True


window = Gtk.Window(title="Host window")
window.set_accept_focus(False)
window.set_focus_on_map(False)
box = Gtk.Box(orientation=Gtk.Orientation.VERTICAL)
entry = Gtk.Entry()
entry.set_text("host text")
box.add(Gtk.Label(label="Host label"))
box.add(entry)
window.add(box)
window.show_all()

fd = platform.dnplatform_main_fd()
GLib.unix_fd_add_full(GLib.PRIORITY_DEFAULT, fd, GLib.IOCondition.IN, lambda *_: (platform.dnplatform_dispatch(), True)[1])
GLib.timeout_add(150, poll)
GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, signal.SIGUSR1, pause, True)
GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, signal.SIGUSR2, pause, False)
print("ready", flush=True)
Gtk.main()
