// The pieces of a desktop snapshot each service contributes (scenario.cpp assembles them).
#pragma once

#include <nlohmann/json.hpp>

namespace platform::sim {

// {"pid", "name", "bundleId"} of the frontmost application, or null (applications.cpp).
nlohmann::ordered_json frontmostSnapshot();
// {"id", "role", "value", "selection"} of the frontmost application's focused element,
// or null (applications.cpp).
nlohmann::ordered_json focusedElementSnapshot();
// {"changeCount", "items": [...]} without asking any lazy provider (pasteboard.cpp).
nlohmann::ordered_json pasteboardSnapshot();

}  // namespace platform::sim
