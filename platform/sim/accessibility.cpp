// Accessibility world. (Placeholder until the accessibility world lands.)
#include <platform/accessibility.h>
#include <platform/sim/desktop.h>

#include <functional>

namespace platform::ax {
bool isProcessTrusted() { return false; }
ElementRef createSystemWide() { return nullptr; }
ElementRef createApplication(int32_t) { return nullptr; }
bool equal(const ElementRef& a, const ElementRef& b) { return a == b; }
std::size_t hash(const ElementRef& e) { return std::hash<const Element*>{}(e.get()); }
AXError getPid(const ElementRef&, int32_t*) { return kAXErrorAPIDisabled; }
AXError copyAttributeValue(const ElementRef&, std::string_view, std::optional<Value>*) { return kAXErrorAPIDisabled; }
AXError copyMultipleAttributeValues(const ElementRef&, const std::vector<std::string>&, uint32_t, std::vector<Value>*) {
  return kAXErrorAPIDisabled;
}
AXError copyAttributeNames(const ElementRef&, std::vector<std::string>*) { return kAXErrorAPIDisabled; }
AXError copyParameterizedAttributeValue(const ElementRef&, std::string_view, const Value&, std::optional<Value>*) {
  return kAXErrorAPIDisabled;
}
AXError setAttributeValue(const ElementRef&, std::string_view, const Value&) { return kAXErrorAPIDisabled; }
bool valueGetValue(const Value&, AXValueType, void*) { return false; }
TextMarkerRef textMarkerRangeCopyStartMarker(const TextMarkerRange& r) { return r.start; }
TextMarkerRef textMarkerRangeCopyEndMarker(const TextMarkerRange& r) { return r.end; }
TextMarkerRange textMarkerRangeCreate(const TextMarkerRef& s, const TextMarkerRef& e) { return {s, e}; }
}  // namespace platform::ax

namespace platform::sim {
void setTrusted(bool) {}
std::optional<FocusedText> focusedText() { return std::nullopt; }
std::optional<FocusedText> elementText(const std::string&) { return std::nullopt; }
long accessibilityCallCount() { return 0; }
}  // namespace platform::sim
