/*
 * Turns the frontmost application's window into one string in three steps: pick the element to
 * start from, walk its tree into a flat list of pieces, and join the list. The walk keeps its own
 * stack of frames and a set of elements met, and a shared character count ends it at the limit.
 * Elements without text still add an empty piece, because the join reads blank pieces as breaks
 * between static texts.
 */
#include "visible_text.h"

#include "ax_access.h"
#include "character_count.h"
#include "element_inspection.h"

#include <common/stdout_line.h>
#include <common/text.h>
#include <platform/clock.h>
#include <platform/workspace.h>

#include <string>

namespace dovrane {

namespace {

using platform::ax::ElementRef;

// One element whose children are being visited.
struct Frame {
  std::vector<ElementRef> children;
  std::size_t next = 0;
  // Depth of the element that owns the children; they are visited one level deeper.
  int depth = 0;
};

}  // namespace

// The count is read and raised but not reset, so a fresh walk needs it at 0; pieces are appended
// to what the list already holds.
void collectVisibleTexts(const ElementRef& root, std::vector<TextPiece>& textElements, int64_t maxLength,
                         int64_t& currentLength, const std::function<bool()>& checkTimeout, int currentDepth,
                         int maxDepth) {
  if (maxLength <= 0) {
    common::printLine("DEBUG: Invalid maxLength: " + std::to_string(maxLength));
    return;
  }
  if (currentDepth < 0) {
    common::printLine("DEBUG: Invalid currentDepth: " + std::to_string(currentDepth));
    return;
  }
  if (maxDepth <= 0) {
    common::printLine("DEBUG: Invalid maxDepth: " + std::to_string(maxDepth));
    return;
  }

  // Pre-order with an explicit stack of frames, so that neither a deep tree nor a large
  // maxDepth can exhaust the call stack.
  ax::ElementSet visited;
  std::vector<Frame> frames;

  // Visits one element: its piece, then (by pushing a frame) its children.
  auto visit = [&](const ElementRef& element, int depth) {
    if (checkTimeout()) return;
    // Counting from depth 0 with a maximum of 50, depths 0 to 49 are read; a child at 50 only
    // writes this line.
    if (depth >= maxDepth) {
      common::printLine("DEBUG: collectVisibleTexts reached max depth " + std::to_string(maxDepth) +
                        ", stopping recursion");
      return;
    }
    if (currentLength >= maxLength) return;
    // An element met again through a cycle or a shared subtree adds nothing.
    if (!visited.insert(element)) return;

    auto role = ax::stringAttribute(element, "AXRole");
    const bool isText = role && *role == "AXStaticText";
    auto text = getElementText(element);
    if (!text) {
      textElements.push_back({std::string(), isText});
    } else {
      const auto count = static_cast<int64_t>(characterCountOf(*text));
      // With a limit of 100 and 95 collected, a text of 12 is cut to its first 5 characters and
      // the count set to 100, while a text of 5 goes in whole. Returning after the cut also leaves
      // the children unread.
      if (currentLength + count > maxLength) {
        textElements.push_back(
            {common::text::firstCharacters(*text, static_cast<std::size_t>(maxLength - currentLength)), isText});
        currentLength = maxLength;
        return;
      }
      textElements.push_back({std::move(*text), isText});
      currentLength += count;
    }

    auto children = ax::elementListAttribute(element, "AXChildren");
    if (!children || children->empty()) return;
    frames.push_back({std::move(*children), 0, depth});
  };

  visit(root, currentDepth);
  while (!frames.empty()) {
    Frame& frame = frames.back();
    // Once the limit is reached or the time is up, the passes that follow drop one frame each
    // until the stack is empty.
    if (frame.next == frame.children.size() || checkTimeout() || currentLength >= maxLength) {
      frames.pop_back();
      continue;
    }
    // Copied out: visiting may push a frame and move the one `frame` refers to.
    ElementRef child = frame.children[frame.next++];
    visit(child, frame.depth + 1);
  }
}

// Static "Hel", static "lo" and button "OK" give "Hello" and then "OK" on a new line; with a blank
// piece between the first two, "lo" would start a line as well.
std::string smartJoinTexts(const std::vector<TextPiece>& pieces) {
  std::size_t bytes = 0;
  for (const TextPiece& piece : pieces) bytes += piece.text.size() + 1;
  std::string result;
  result.reserve(bytes);
  bool previousIsText = false;
  bool previousNonEmpty = true;
  for (const TextPiece& piece : pieces) {
    if (common::text::isBlank(piece.text)) {
      previousIsText = piece.isText;
      previousNonEmpty = false;
      continue;
    }
    if (result.empty()) {
      result += piece.text;
    } else if (previousIsText && piece.isText && previousNonEmpty) {
      result += piece.text;
    } else {
      result += '\n';
      result += piece.text;
    }
    previousIsText = piece.isText;
    previousNonEmpty = true;
  }
  return result;
}

std::string getFocusedVisibleTextSync(int32_t maxLength, int32_t timeoutMs) {
  const double startTime = platform::clock::absoluteTime();
  if (!platform::ax::isProcessTrusted()) {
    common::printLine("Error: Accessibility permission not granted");
    return {};
  }
  auto app = platform::workspace::frontmostApplication();
  if (!app) {
    common::printLine("Error: Could not get frontmost application");
    return {};
  }

  ElementRef appElement = platform::ax::createApplication(app->processIdentifier);
  ElementRef window = ax::elementAttribute(appElement, "AXFocusedWindow");
  if (!window) window = ax::elementAttribute(appElement, "AXMainWindow");
  if (!window) return {};

  TimeoutCheck checkTimeout(timeoutMs, startTime, "getFocusedVisibleTextSync");

  ElementRef root = window;
  if (isBrowserApp(app->bundleIdentifier)) {
    if (ElementRef webArea = findWebArea(window, 10, 0)) root = webArea;
  }

  std::vector<TextPiece> pieces;
  int64_t currentLength = 0;
  collectVisibleTexts(root, pieces, maxLength, currentLength, std::cref(checkTimeout), 0, 50);

  std::string text = smartJoinTexts(pieces);
  // The two numbers can differ: the first counts characters as collected, blank texts included,
  // the second the joined string with its newlines.
  common::printLine("DEBUG: Collected " + std::to_string(currentLength) + " characters, final text length: " +
                    std::to_string(characterCountOf(text)) + ", limit: " + std::to_string(maxLength));
  return text;
}

}  // namespace dovrane
