// Terminals by desktop entry (see terminal_entry.h).
#include "terminal_entry.h"

#include "workspace.h"

namespace platform::linuxdesk::x11 {

bool frontmostIsTerminalByEntry() {
  const auto app = workspace::frontmostApplication();
  return app && app->bundleIdentifier && isTerminalEntry(*app->bundleIdentifier);
}

}  // namespace platform::linuxdesk::x11
