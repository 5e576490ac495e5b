// Element-level operations the rest of the library composes: an element's description,
// its readable text, its visibility, the browser test and the search for a web page's area.
#pragma once

#include <platform/accessibility.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace dovrane {

using platform::ax::ElementRef;

// A value of an element info record. Point and Size appear only while a record is being
// built (or when an element reports only one of position and size); JSON cannot carry them.
using InfoValue = std::variant<bool, std::string, int64_t, double, std::vector<std::string>, platform::ax::Point,
                               platform::ax::Size, std::map<std::string, double>>;

// What an element reported about itself, by key ("role", "title", "bounds", ...).
using ElementInfoRecord = std::map<std::string, InfoValue>;

// Describes one element; empty when the element reports nothing.
ElementInfoRecord getElementInfo(const ElementRef& element);

// Compact JSON of a record; nothing when it holds a value JSON cannot carry (a lone point
// or size, a number that is not finite).
std::optional<std::string> serializeElementInfo(const ElementInfoRecord& record);

// The element's readable text when its role carries text and the text is not blank
// (returned untrimmed); nothing otherwise.
std::optional<std::string> getElementText(const ElementRef& element);

// False when the element says it is hidden or has a zero or negative extent.
bool isElementVisible(const ElementRef& element);

// Whether the bundle identifier is one of the known web browsers (exact match).
bool isBrowserApp(const std::optional<std::string>& bundleIdentifier);

// The first descendant (depth-first, document order, at most maxDepth levels below
// `element`) whose role is "AXWebArea"; `element` itself is never tested. Each element is
// examined at most once, so a cyclic tree cannot keep the search going.
ElementRef findWebArea(const ElementRef& element, int maxDepth = 10, int currentDepth = 0);

}  // namespace dovrane
