// Terminals found by their desktop entry, for the terminals no table names: the focused
// window's application (its desktop-file id, as the workspace finds it: docs/linux.md,
// "Applications and windows") is a terminal when its entry's Categories hold
// "TerminalEmulator" (the freedesktop menu specification's category for them). Such a
// terminal gets the chords most terminals share (Control+Shift+V, Control+Shift+C), never
// Control+V or Control+C, which would reach the program running in it; terminal_chords.h
// (common/) keeps the table of the terminals whose chords differ, and it is asked first.
#pragma once

#include <string>

#include "common/terminal_chords.h"

namespace platform::linuxdesk::x11 {

using chords::Chord;
using chords::commandChordFor;
using chords::Shortcut;

// True when the installed desktop entry `desktopFileId` (without ".desktop") lists
// TerminalEmulator among its Categories. Reads local files only (GIO); caller's thread.
bool isTerminalEntry(const std::string& desktopFileId);

// True when the frontmost application is a terminal by its desktop entry. Takes the shared
// X connection itself: call it without holding a Lease.
bool frontmostIsTerminalByEntry();

// The chord for a Command shortcut in a terminal known by its entry alone; Other keeps the
// desktop's Control.
Chord terminalEntryChord(Shortcut shortcut);

}  // namespace platform::linuxdesk::x11
