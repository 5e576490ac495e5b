// The text around the focused element: up to a budget of characters before it and after
// it, gathered by walking outward from the element through its siblings' subtrees and then
// those of each ancestor, nearest first.
#pragma once

#include "ax_access.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace dovrane {

// In which order a subtree is visited and on which side of the content new text goes.
enum class CollectionDirection : int { before = 0, after = 1 };

// Text gathered for one direction, in reading order, pieces separated by one newline.
// Pieces are kept apart until the end so that growing at the front costs no copying.
class CollectedContent {
 public:
  explicit CollectedContent(CollectionDirection direction) : direction_(direction) {}

  // Places a text on the direction's side: in front for `before`, at the end for `after`.
  void place(std::string text) { pieces_.push_back(std::move(text)); }

  bool empty() const { return pieces_.empty(); }
  CollectionDirection direction() const { return direction_; }

  // The content as one string.
  std::string str() const;

 private:
  CollectionDirection direction_;
  std::vector<std::string> pieces_;  // in placement order
};

// State of one direction's walk: its budget, running total, content, and the elements
// already met (the focused element, the ancestors passed, every element walked), so that a
// tree that loops back on itself is still walked once.
struct ContentWalk {
  ContentWalk(CollectionDirection direction, int64_t targetChars, const std::function<bool()>& checkTimeout)
      : targetChars(targetChars), content(direction), checkTimeout(checkTimeout) {}

  int64_t targetChars;
  int64_t collectedChars = 0;
  CollectedContent content;
  const std::function<bool()>& checkTimeout;
  ax::ElementSet visited;
  std::vector<ax::ElementRef> stack;  // the subtree walk's, kept to reuse its storage
};

// The outward walk before (or after) `element`: earlier (later) siblings nearest first,
// each with its subtree, then the same from each ancestor up to the root. Iterative.
void collectContentBefore(const ax::ElementRef& element, ContentWalk& walk);
void collectContentAfter(const ax::ElementRef& element, ContentWalk& walk);

// One subtree in the walk's direction: `after` in pre-order, `before` from its end
// backwards; stops as soon as the total reaches the target.
void collectContentFromElementRecursively(const ax::ElementRef& element, ContentWalk& walk);

// The export's body: the result object as JSON text, or one of the fixed error objects.
std::string getFocusedElementRelatedContentSync(int32_t beforeChars, int32_t afterChars, int32_t timeoutMs);

}  // namespace dovrane
