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
using chords::isTerminalEntry;
using chords::terminalEntryChord;

// isTerminalEntry and terminalEntryChord are common/terminal_chords.h's (both sessions use
// them). True when the frontmost application is a terminal by its desktop entry. Takes the shared
// X connection itself: call it without holding a Lease.
bool frontmostIsTerminalByEntry();


}  // namespace platform::linuxdesk::x11
