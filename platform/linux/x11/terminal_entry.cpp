// Terminals by desktop entry (see terminal_entry.h).
#include "terminal_entry.h"

#include <gio/gdesktopappinfo.h>

#include <string_view>

#include "workspace.h"

namespace platform::linuxdesk::x11 {

bool isTerminalEntry(const std::string& desktopFileId) {
  if (desktopFileId.empty() || desktopFileId.find('/') != std::string::npos) return false;
  GDesktopAppInfo* info = g_desktop_app_info_new((desktopFileId + ".desktop").c_str());
  if (!info) return false;
  bool terminal = false;
  if (const char* categories = g_desktop_app_info_get_categories(info)) {
    // A list separated (and usually ended) by ';'.
    std::string_view rest(categories);
    while (!rest.empty() && !terminal) {
      const std::size_t end = rest.find(';');
      terminal = rest.substr(0, end) == "TerminalEmulator";
      rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    }
  }
  g_object_unref(info);
  return terminal;
}

bool frontmostIsTerminalByEntry() {
  const auto app = workspace::frontmostApplication();
  return app && app->bundleIdentifier && isTerminalEntry(*app->bundleIdentifier);
}

Chord terminalEntryChord(Shortcut shortcut) {
  if (shortcut == Shortcut::Other) return Chord{.control = true};
  return Chord{.control = true, .shift = true};
}

}  // namespace platform::linuxdesk::x11
