#include "related_content.h"

#include "character_count.h"
#include "element_inspection.h"
#include "timeout_check.h"

#include <common/json.h>
#include <common/stdout_line.h>
#include <common/text.h>
#include <platform/clock.h>

#include <string>

namespace dovrane {

namespace {

constexpr const char* kNoPermission = R"({"error": "Accessibility permission not granted"})";
constexpr const char* kNoFocusedElement = R"({"error": "Failed to get focused element"})";
constexpr const char* kSerializeFailed = R"({"error": "Failed to serialize result"})";
constexpr const char* kTimeoutSerializeFailed = R"({"error": "Timeout occurred", "timeout": true})";

// Shared by both directions: the sibling range is the only difference.
void collectContentOutward(const ax::ElementRef& element, ContentWalk& walk) {
  const bool before = walk.content.direction() == CollectionDirection::before;
  // Marking the start element first keeps its own text out of the content, even when a sibling's
  // subtree leads back to it.
  walk.visited.insert(element);
  ax::ElementRef current = element;
  for (;;) {
    if (walk.collectedChars >= walk.targetChars) return;
    if (walk.checkTimeout()) return;

    ax::ElementRef parent = ax::elementAttribute(current, "AXParent");
    if (!parent) return;  // the root has been passed
    // A parent chain that loops back has no root; stop where it closes.
    if (!walk.visited.insert(parent)) return;

    if (auto siblings = ax::elementListAttribute(parent, "AXChildren")) {
      std::size_t position = 0;
      while (position < siblings->size() && !platform::ax::equal((*siblings)[position], current)) ++position;
      // A parent that does not list the current element gives no position to start from, so this
      // level adds nothing and the climb goes on.
      if (position < siblings->size()) {
        if (before) {
          // The index is unsigned, so it is tested before it is lowered: position 2 visits 1 and
          // then 0, position 0 visits nothing.
          for (std::size_t i = position; i-- > 0;) {
            collectContentFromElementRecursively((*siblings)[i], walk);
            if (walk.collectedChars >= walk.targetChars) return;
          }
        } else {
          for (std::size_t i = position + 1; i < siblings->size(); ++i) {
            collectContentFromElementRecursively((*siblings)[i], walk);
            if (walk.collectedChars >= walk.targetChars) return;
          }
        }
      }
    }
    if (walk.collectedChars >= walk.targetChars) return;
    current = std::move(parent);
  }
}

std::string serializeContent(const std::string& beforeContent, const std::string& afterContent, bool timedOut) {
  common::json::OrderedValue result = common::json::OrderedValue::object();
  result["beforeContent"] = beforeContent;
  result["afterContent"] = afterContent;
  if (timedOut) result["timeout"] = true;
  if (auto text = common::json::writeCompact(result)) return *text;
  return timedOut ? kTimeoutSerializeFailed : kSerializeFailed;
}

}  // namespace

std::string CollectedContent::str() const {
  std::size_t bytes = pieces_.size();
  for (const auto& p : pieces_) bytes += p.size();
  std::string out;
  out.reserve(bytes);
  auto append = [&](const std::string& piece) {
    if (!out.empty()) out += '\n';
    out += piece;
  };
  if (direction_ == CollectionDirection::before) {
    for (auto it = pieces_.rbegin(); it != pieces_.rend(); ++it) append(*it);
  } else {
    for (const auto& p : pieces_) append(p);
  }
  return out;
}

// The side comes from the walk's own direction, not from which of the two functions is called, so
// the walk must be built for the matching one.
void collectContentBefore(const ax::ElementRef& element, ContentWalk& walk) { collectContentOutward(element, walk); }

void collectContentAfter(const ax::ElementRef& element, ContentWalk& walk) { collectContentOutward(element, walk); }

void collectContentFromElementRecursively(const ax::ElementRef& element, ContentWalk& walk) {
  if (walk.collectedChars >= walk.targetChars) return;
  if (walk.checkTimeout()) return;
  const bool before = walk.content.direction() == CollectionDirection::before;

  std::vector<ax::ElementRef>& stack = walk.stack;
  // An earlier call that stopped at its budget or deadline can leave elements behind; clearing
  // drops them and keeps the storage.
  stack.clear();
  stack.push_back(element);
  while (!stack.empty() && walk.collectedChars < walk.targetChars && !walk.checkTimeout()) {
    ax::ElementRef current = std::move(stack.back());
    stack.pop_back();
    // Met already (the focused element, an ancestor, or an element reached twice through
    // a cycle): its text is placed at most once and its subtree walked at most once.
    if (!walk.visited.insert(current)) continue;

    auto text = getElementText(current);
    if (text && !text->empty()) {
      // The loop condition keeps this above zero. With a target of 100 and 90 collected, a text of
      // 25 is cut to 10 characters: the last 10 for `before`, the first 10 for `after`, so the
      // part nearest the focus stays.
      const int64_t remaining = walk.targetChars - walk.collectedChars;
      const auto count = static_cast<int64_t>(characterCountOf(*text));
      if (count > remaining) {
        const auto keep = static_cast<std::size_t>(remaining);
        std::string cut = before ? common::text::lastCharacters(*text, keep) : common::text::firstCharacters(*text, keep);
        walk.collectedChars += static_cast<int64_t>(characterCountOf(cut));
        walk.content.place(std::move(cut));
        return;
      }
      walk.content.place(std::move(*text));
      walk.collectedChars += count;
    }

    auto children = ax::elementListAttribute(current, "AXChildren");
    if (!children) continue;
    // The stack hands back the last push first: children a, b, c are visited as c, b, a for
    // `before` and as a, b, c for `after`.
    if (before) {
      for (auto& child : *children) stack.push_back(std::move(child));
    } else {
      for (auto it = children->rbegin(); it != children->rend(); ++it) stack.push_back(std::move(*it));
    }
  }
}

std::string getFocusedElementRelatedContentSync(int32_t beforeChars, int32_t afterChars, int32_t timeoutMs) {
  const double startTime = platform::clock::absoluteTime();
  if (!platform::ax::isProcessTrusted()) {
    common::printLine("Error: Accessibility permission not granted");
    return kNoPermission;
  }

  platform::ax::AXError error = platform::ax::kAXErrorSuccess;
  ax::ElementRef focused = ax::elementAttribute(platform::ax::createSystemWide(), "AXFocusedUIElement", &error);
  if (!focused) {
    common::printLine("Failed to get focused element or error occurred. Error code: " + std::to_string(error));
    return kNoFocusedElement;
  }

  // A read the application did not answer ends the walk as the deadline does, and the
  // result says time up: content cut short by an unresponsive application is not "nothing
  // around the field". Reads that fail with any other code give nothing and the walk goes on.
  const ax::UnansweredReads unanswered;
  TimeoutCheck timeout(timeoutMs, startTime, "getFocusedElementRelatedContentSync");
  const std::function<bool()> checkTimeout = [&] { return unanswered.any() || timeout(); };

  ContentWalk before(CollectionDirection::before, beforeChars, checkTimeout);
  collectContentBefore(focused, before);
  if (checkTimeout()) return serializeContent(before.content.str(), std::string(), true);

  ContentWalk after(CollectionDirection::after, afterChars, checkTimeout);
  collectContentAfter(focused, after);
  // The deadline is not consulted again: striking during the after-walk, it only ends it.
  if (unanswered.any()) return serializeContent(before.content.str(), std::string(), true);
  return serializeContent(before.content.str(), after.content.str(), false);
}

}  // namespace dovrane
