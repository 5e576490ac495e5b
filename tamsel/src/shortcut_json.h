// The shortcut JSON the host hands to updateTargetShortcuts.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace tamsel {

using Shortcuts = std::vector<std::vector<std::string>>;

// Reads a NUL-terminated UTF-8 JSON array of arrays of strings. Nothing for null,
// ill-formed UTF-8, text that is not JSON, or JSON of any other shape.
std::optional<Shortcuts> parseShortcutJson(const char* jsonData);

// Parses on the calling thread and, when the text is good, replaces the shared
// detector's targets on the main thread. Returns whether the targets were replaced.
bool updateTargetShortcutsFromJson(const char* jsonData);

}  // namespace tamsel
