#include "ax_access.h"

namespace dovrane::ax {

namespace {
thread_local uint64_t tUnanswered = 0;

AXError noted(AXError code) {
  if (code == platform::ax::kAXErrorCannotComplete) ++tUnanswered;
  return code;
}
}  // namespace

UnansweredReads::UnansweredReads() : start_(tUnanswered) {}

bool UnansweredReads::any() const { return tUnanswered != start_; }

std::optional<Value> attribute(const ElementRef& element, std::string_view name, AXError* error) {
  std::optional<Value> value;
  const AXError code = element ? noted(platform::ax::copyAttributeValue(element, name, &value))
                               : platform::ax::kAXErrorIllegalArgument;
  if (error != nullptr) *error = code;
  if (code != platform::ax::kAXErrorSuccess || !value || value->isNull()) return std::nullopt;
  return value;
}

std::optional<std::string> stringAttribute(const ElementRef& element, std::string_view name) {
  auto value = attribute(element, name);
  if (!value) return std::nullopt;
  if (auto* s = std::get_if<std::string>(&value->data)) return std::move(*s);
  return std::nullopt;
}

ElementRef elementAttribute(const ElementRef& element, std::string_view name, AXError* error) {
  auto value = attribute(element, name, error);
  if (!value) return nullptr;
  if (auto* e = value->get<ElementRef>()) return *e;
  return nullptr;
}

std::optional<std::vector<ElementRef>> elementListAttribute(const ElementRef& element, std::string_view name) {
  auto value = attribute(element, name);
  if (!value) return std::nullopt;
  auto* array = std::get_if<platform::ax::Array>(&value->data);
  if (array == nullptr) return std::nullopt;
  std::vector<ElementRef> elements;
  elements.reserve(array->size());
  for (Value& member : *array) {
    auto* e = std::get_if<ElementRef>(&member.data);
    // One null or non-element member rejects the whole list, so callers never get a partial one.
    if (e == nullptr || !*e) return std::nullopt;
    elements.push_back(std::move(*e));
  }
  return elements;
}

std::optional<std::vector<Value>> multipleAttributes(const ElementRef& element, const std::vector<std::string>& names) {
  if (!element) return std::nullopt;
  std::vector<Value> values;
  if (noted(platform::ax::copyMultipleAttributeValues(element, names, 0, &values)) != platform::ax::kAXErrorSuccess)
    return std::nullopt;
  return values;
}

const Value* slot(const std::vector<Value>& slots, std::size_t index) {
  return index < slots.size() ? &slots[index] : nullptr;
}

const std::string* slotString(const std::vector<Value>& slots, std::size_t index) {
  const Value* v = slot(slots, index);
  return v != nullptr ? v->get<std::string>() : nullptr;
}

namespace {
// Fibonacci hashing spreads identities whose differences sit in the low bits (indices).
constexpr std::size_t kMultiplier = 0x9E3779B97F4A7C15ull;
constexpr unsigned kInitialShift = 64 - 6;  // 64 slots
}  // namespace

// Keeps the top 64 - shift_ bits of the product: a shift of 58 leaves 6 bits, an index from 0 to
// 63. It must not run on an empty table, where shift_ is 64 and the shift would be undefined.
std::size_t ElementSet::indexFor(std::size_t hash) const { return (hash * kMultiplier) >> shift_; }

bool ElementSet::insert(const ElementRef& element) {
  if (!element) return false;
  // Keeps the table at most half full: with 64 slots and 32 elements, 33 * 2 = 66 exceeds 64 and
  // the table doubles. With no slots, 2 > 0 makes the first allocation.
  if ((size_ + 1) * 2 > slots_.size()) grow();
  const std::size_t hash = platform::ax::hash(element);
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t i = indexFor(hash);; i = (i + 1) & mask) {
    Slot& slot = slots_[i];
    if (!slot.element) {
      slot.hash = hash;
      slot.element = element;
      ++size_;
      return true;
    }
    if (slot.hash == hash && platform::ax::equal(slot.element, element)) return false;
  }
}

bool ElementSet::contains(const ElementRef& element) const {
  if (!element || slots_.empty()) return false;
  const std::size_t hash = platform::ax::hash(element);
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t i = indexFor(hash);; i = (i + 1) & mask) {
    const Slot& slot = slots_[i];
    // A free slot ends the search because elements are never removed, so a probe chain has no
    // gaps.
    if (!slot.element) return false;
    if (slot.hash == hash && platform::ax::equal(slot.element, element)) return true;
  }
}

void ElementSet::grow() {
  std::vector<Slot> old = std::move(slots_);
  // One less shift means one more index bit, which doubles the table. The stored hashes place the
  // old elements again without asking the platform.
  shift_ = old.empty() ? kInitialShift : shift_ - 1;
  slots_.assign(std::size_t{1} << (64 - shift_), Slot{});
  const std::size_t mask = slots_.size() - 1;
  for (Slot& slot : old) {
    if (!slot.element) continue;
    std::size_t i = indexFor(slot.hash);
    while (slots_[i].element) i = (i + 1) & mask;
    slots_[i] = std::move(slot);
  }
}

}  // namespace dovrane::ax
