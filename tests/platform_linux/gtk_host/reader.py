#!/usr/bin/python3
# An outside AT-SPI reader, as a screen reader is one (python3-gi's Atspi, on libatspi):
# finds the registered application of process PID and walks its tree (at most 8 levels
# deep) for a text element, each call bounded by BOUND_MS.
#
#   reader.py PID BOUND_MS
#
# One JSON line: {"found": bool, "texts": [the texts read], "seconds": the walk's time,
# "error": why it failed}.
import json
import sys
import time

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi

pid, bound = int(sys.argv[1]), int(sys.argv[2])
Atspi.set_timeout(bound, bound)
start = time.monotonic()
out = {"found": False, "texts": []}


def walk(node, depth):
    if depth > 8:
        return
    text = node.get_text_iface()
    if text is not None:
        out["texts"].append(Atspi.Text.get_text(text, 0, -1))
    for i in range(node.get_child_count()):
        child = node.get_child_at_index(i)
        if child is not None:
            walk(child, depth + 1)


try:
    desktop = Atspi.get_desktop(0)
    for i in range(desktop.get_child_count()):
        app = desktop.get_child_at_index(i)
        try:
            ours = app is not None and app.get_process_id() == pid
        except Exception:  # an application gone since the list was read
            ours = False
        if ours:
            out["found"] = True
            walk(app, 0)
            break
except Exception as error:  # a call that timed out, or an application gone
    out["error"] = str(error)
out["seconds"] = time.monotonic() - start
print(json.dumps(out), flush=True)
