// Reads of the accessibility interface in the shapes the focus context needs: one value,
// a string, an element, a list of elements, or a multi-attribute read; and a set that
// remembers elements by identity so that walks over a badly behaved application's tree
// (cycles, shared subtrees) visit each element once.
#pragma once

#include <platform/accessibility.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dovrane::ax {

using platform::ax::AXError;
using platform::ax::ElementRef;
using platform::ax::Value;

// One attribute's value; nothing when the read fails or succeeds without a value.
std::optional<Value> attribute(const ElementRef& element, std::string_view name, AXError* error = nullptr);

// The attribute as a string; nothing when it cannot be read or is not a string.
std::optional<std::string> stringAttribute(const ElementRef& element, std::string_view name);

// The attribute as an element; null when it cannot be read or is not an element. `error`
// receives the read's own code (0 when it succeeded without an element).
ElementRef elementAttribute(const ElementRef& element, std::string_view name, AXError* error = nullptr);

// The attribute as a list of elements; nothing when it cannot be read, gives nothing, or
// holds anything but elements.
std::optional<std::vector<ElementRef>> elementListAttribute(const ElementRef& element, std::string_view name);

// A multi-attribute read with options 0: one slot per name, in order (possibly fewer when
// the platform returns fewer); nothing when the call fails.
std::optional<std::vector<Value>> multipleAttributes(const ElementRef& element, const std::vector<std::string>& names);

// Slot `index` as a string, or null when it is missing or holds anything else.
const std::string* slotString(const std::vector<Value>& slots, std::size_t index);

// Slot `index`, or null when the platform returned fewer slots.
const Value* slot(const std::vector<Value>& slots, std::size_t index);

// Counts, from its construction on, the reads made on this thread that the application
// did not answer (kAXErrorCannotComplete: it is busy, frozen or gone). A walk that met one
// has been cut short by the application's silence, not by what its tree holds.
class UnansweredReads {
 public:
  UnansweredReads();
  bool any() const;

 private:
  uint64_t start_;
};

// Elements remembered by identity (the platform's equality, not the reference's address).
// Open addressing over one array: inserting costs no allocation of its own, which matters
// because every walk remembers every element it visits.
class ElementSet {
 public:
  // True when the element was not yet in the set (and is now). A null reference is never
  // taken in.
  bool insert(const ElementRef& element);
  bool contains(const ElementRef& element) const;
  std::size_t size() const { return size_; }

 private:
  struct Slot {
    std::size_t hash = 0;
    ElementRef element;  // null: free
  };
  std::size_t indexFor(std::size_t hash) const;
  void grow();

  std::vector<Slot> slots_;
  std::size_t size_ = 0;
  unsigned shift_ = 64;
};

}  // namespace dovrane::ax
