// The workspace's application lookup and launch on a Linux desktop: desktop entries through
// GIO (GDesktopAppInfo), and this process's own desktop-file id.
//
// A bundle identifier is a desktop-file id without its ".desktop" suffix
// ("org.gnome.TextEditor" names org.gnome.TextEditor.desktop); an id given with the suffix
// is accepted too. An application's path is its desktop entry's file path.
//   - urlForApplicationWithBundleIdentifier: the entry with that desktop-file id.
//   - fullPathForApplication: the first entry, in the XDG data directories' order, whose
//     Name (as GIO reads it, localised) equals the name exactly.
// Entries GIO does not offer are not found: Hidden, a failing TryExec, an Exec whose
// program is not installed, text that is not UTF-8. NoDisplay entries are not found
// either: they are helpers, not applications a user launches by name. Names that are not
// UTF-8, are empty, or (for ids) hold '/' find nothing.
//   - launchApplicationAtPath: launches the entry at that path with no files, as a
//     separate process; the result names its pid. A failure's description reads
//     "Error Domain=<GError domain> Code=<code> \"<message>\" UserInfo={NSFilePath=<path>}".
//   - mainBundleIdentifier: DN_DESKTOP_FILE_ID when the host sets it (the id, with or
//     without ".desktop"); otherwise the entry GIO launched this process from
//     (GIO_LAUNCHED_DESKTOP_FILE, when GIO_LAUNCHED_DESKTOP_FILE_PID is this process);
//     otherwise none, and the libraries use their fallback identifier.
// All of it runs on the caller's thread; lookups read local files only; a launch waits at
// most 2 seconds for the session bus, on which GIO announces it.
#pragma once

#include <platform/workspace.h>

namespace platform::linuxdesk::workspace {

using platform::workspace::LaunchResult;

std::optional<std::string> urlForApplicationWithBundleIdentifier(const std::string& bundleIdentifier);
std::optional<std::string> fullPathForApplication(const std::string& name);
LaunchResult launchApplicationAtPath(const std::string& path);
std::optional<std::string> mainBundleIdentifier();

}  // namespace platform::linuxdesk::workspace
