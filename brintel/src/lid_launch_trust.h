// Three small services: the lid state, launching an application, the accessibility permission.
#pragma once

#include <cstdint>
#include <string_view>

namespace brintel {

// 1 lid open, 0 lid closed, -1 undetermined (no power-management service, or no boolean
// lid property).
int getClamshellState();

// Finds the application by bundle identifier, else by name, and launches it; writes what
// it found or why it failed to standard output. `name` must be non-empty UTF-8.
bool launchApplication(std::string_view name);

// 1 when the process is trusted for accessibility, else 0. Never prompts.
int32_t accessibilityPermission();

}  // namespace brintel
