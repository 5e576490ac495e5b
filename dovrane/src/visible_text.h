// The readable text of the window the user works in: a depth-first walk that collects each
// element's text up to a character limit, a depth limit and a timeout, and the join rule
// that keeps runs of static text together.
#pragma once

#include "timeout_check.h"

#include <platform/accessibility.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace dovrane {

// One element's contribution: its text ("" when it has none) and whether it is static text.
struct TextPiece {
  std::string text;
  bool isText = false;
  friend bool operator==(const TextPiece&, const TextPiece&) = default;
};

// Walks the tree under `root` in pre-order and appends one piece per element visited.
// `currentLength` counts the characters placed into pieces; the walk ends when it reaches
// `maxLength` (the last text cut to fit), when `checkTimeout` says the time is up, and
// below `maxDepth`. Each element is visited at most once, however the tree loops.
void collectVisibleTexts(const platform::ax::ElementRef& root, std::vector<TextPiece>& textElements, int64_t maxLength,
                         int64_t& currentLength, const std::function<bool()>& checkTimeout, int currentDepth = 0,
                         int maxDepth = 50);

// Joins the pieces: a static text directly after a non-blank static text is glued to it,
// every other non-blank piece starts a new line; blank pieces add nothing.
std::string smartJoinTexts(const std::vector<TextPiece>& pieces);

// The text of the frontmost application's focused (else main) window, or of the web area
// inside it for a known browser; "" when it cannot be read.
std::string getFocusedVisibleTextSync(int32_t maxLength, int32_t timeoutMs);

}  // namespace dovrane
