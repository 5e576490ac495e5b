#include "ax_access.h"

namespace dovrane::ax {

std::optional<Value> attribute(const ElementRef& element, std::string_view name, AXError* error) {
  std::optional<Value> value;
  const AXError code = element ? platform::ax::copyAttributeValue(element, name, &value)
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
  const auto* array = value->get<platform::ax::Array>();
  if (array == nullptr) return std::nullopt;
  std::vector<ElementRef> elements;
  elements.reserve(array->size());
  for (const Value& member : *array) {
    const auto* e = member.get<ElementRef>();
    if (e == nullptr || !*e) return std::nullopt;
    elements.push_back(*e);
  }
  return elements;
}

std::optional<std::vector<Value>> multipleAttributes(const ElementRef& element, const std::vector<std::string>& names) {
  if (!element) return std::nullopt;
  std::vector<Value> values;
  if (platform::ax::copyMultipleAttributeValues(element, names, 0, &values) != platform::ax::kAXErrorSuccess)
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

}  // namespace dovrane::ax
