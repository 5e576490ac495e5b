// The accessibility interface over AT-SPI: the element identities and the interface's
// calls, each one read under the session lock (session.h); the attributes are tabled in
// attributes.cpp, the focus search in focus.cpp, text in text.cpp.
#include "attributes.h"

#include "linux_backend.h"

#include <functional>
#include <memory>

namespace platform::linuxdesk::ax {

using namespace platform::ax;
using Guard = std::lock_guard<std::recursive_mutex>;

namespace {

// Gives null both for a null reference and for an element of another implementation, so callers
// need one check for the two cases.
const AtspiElement* atspiElement(const ElementRef& e) { return dynamic_cast<const AtspiElement*>(e.get()); }

// Runs `body` for one call of the interface on `element`, under the session lock, as one
// read: its calls share kReadLimit, and a read whose time ran out answers "cannot complete"
// whatever it gathered (a refused state read looks like a state that is off).
template <typename Body>
AXError call(const ElementRef& element, Body&& body) {
  const AtspiElement* e = atspiElement(element);
  if (!e) return kAXErrorIllegalArgument;
  Guard guard(Session::lock());
  if (!Session::ready()) return kAXErrorAPIDisabled;
  Session::Read read;
  const AXError answer = body(*e);
  return read.expired() ? kAXErrorCannotComplete : answer;
}

// `error`, with `out` emptied when it is a failure: a read whose time ran out fails after
// its body may have filled `out`.
template <typename Out>
AXError emptiedOnFailure(AXError error, Out* out) {
  if (error != kAXErrorSuccess && out) *out = Out{};
  return error;
}

}  // namespace

ElementRef createSystemWide() { return std::make_shared<AtspiElement>(AtspiElement::Kind::SystemWide, 0); }

// The pid is not checked here. One without a registered application shows up when attributes are
// read, as CannotComplete.
ElementRef createApplication(int32_t pid) {
  return std::make_shared<AtspiElement>(AtspiElement::Kind::Application, pid);
}

bool equal(const ElementRef& a, const ElementRef& b) {
  if (!a || !b) return false;
  const auto* x = atspiElement(a);
  const auto* y = atspiElement(b);
  if (!x || !y) return a.get() == b.get();
  if (x->kind() != y->kind()) return false;
  switch (x->kind()) {
    case AtspiElement::Kind::SystemWide: return true;
    case AtspiElement::Kind::Application: return x->pid() == y->pid();
    case AtspiElement::Kind::Node: return x->object() == y->object();
    case AtspiElement::Kind::TextRun: return x->run().index == y->run().index && x->object() == y->object();
  }
  return false;
}

std::size_t hash(const ElementRef& element) {
  const auto* e = atspiElement(element);
  if (!e) return element ? std::hash<const void*>()(element.get()) : 0;
  switch (e->kind()) {
    case AtspiElement::Kind::SystemWide: return 1;
    case AtspiElement::Kind::Application: return std::hash<int32_t>()(e->pid()) ^ 0x5bd1e995u;
    case AtspiElement::Kind::Node: return std::hash<std::string>()(e->path()) * 31 + std::hash<std::string>()(e->busName());
    case AtspiElement::Kind::TextRun:
      return (std::hash<std::string>()(e->path()) * 31 + std::hash<std::string>()(e->busName())) * 31 +
             static_cast<std::size_t>(e->run().index) + 1;
  }
  return 0;
}

AXError getPid(const ElementRef& element, int32_t* pid) {
  const auto* e = atspiElement(element);
  if (!e || !pid || e->kind() == AtspiElement::Kind::SystemWide) return kAXErrorIllegalArgument;
  if (e->kind() == AtspiElement::Kind::Application) {
    *pid = e->pid();
    return kAXErrorSuccess;
  }
  return call(element, [&](const AtspiElement& node) -> AXError {
    // The bus daemon answers, never the application: a gone application is stale.
    auto process = processOf(node.busName());
    if (!process) return kAXErrorInvalidUIElement;
    *pid = *process;
    return kAXErrorSuccess;
  });
}

AXError copyAttributeValue(const ElementRef& element, std::string_view attribute, std::optional<Value>* value) {
  if (value) value->reset();
  return emptiedOnFailure(call(element, [&](const AtspiElement& e) -> AXError {
    if (!value) return kAXErrorIllegalArgument;
    NodeView view(e.object());
    Answer answer = readAttribute(e, attribute, view);
    if (answer.error == kAXErrorSuccess && !answer.value.isNull()) *value = std::move(answer.value);
    return answer.error;
  }), value);
}

AXError copyMultipleAttributeValues(const ElementRef& element, const std::vector<std::string>& attributes,
                                    uint32_t options, std::vector<Value>* values) {
  if (values) values->clear();
  return emptiedOnFailure(call(element, [&](const AtspiElement& e) -> AXError {
    if (!values) return kAXErrorIllegalArgument;
    const bool stopOnError = (options & 0x1) != 0;
    NodeView view(e.object());
    std::vector<Value> slots;
    slots.reserve(attributes.size());
    AXError common = kAXErrorSuccess;
    bool allFailed = !attributes.empty();
    for (const auto& name : attributes) {
      Answer answer = readAttribute(e, name, view);
      if (answer.error != kAXErrorSuccess) {
        if (stopOnError) return answer.error;
        if (slots.empty() || common == answer.error) common = answer.error;
        else common = kAXErrorFailure;
        slots.emplace_back(AXValueError{answer.error});
      } else {
        allFailed = false;
        slots.push_back(std::move(answer.value));
      }
    }
    // An application that is gone or does not answer fails the whole message.
    if (allFailed && (common == kAXErrorInvalidUIElement || common == kAXErrorCannotComplete)) return common;
    *values = std::move(slots);
    return kAXErrorSuccess;
  }), values);
}

AXError copyAttributeNames(const ElementRef& element, std::vector<std::string>* names) {
  if (names) names->clear();
  return emptiedOnFailure(call(element, [&](const AtspiElement& e) -> AXError {
    if (!names) return kAXErrorIllegalArgument;
    return attributeNames(e, names);
  }), names);
}

AXError copyParameterizedAttributeValue(const ElementRef& element, std::string_view attribute, const Value& parameter,
                                        std::optional<Value>* value) {
  if (value) value->reset();
  return emptiedOnFailure(call(element, [&](const AtspiElement& e) -> AXError {
    if (!value) return kAXErrorIllegalArgument;
    // Text markers are not offered: no AT-SPI position survives edits the way a marker must.
    if (e.kind() != AtspiElement::Kind::Node || attribute != "AXStringForRange")
      return kAXErrorParameterizedAttributeUnsupported;
    const Range* r = parameter.get<Range>();
    NodeView view(e.object());
    auto* text = view.text();
    if (!*text) return view.error() ? view.error() : kAXErrorParameterizedAttributeUnsupported;
    const int64_t length = utf16FromCodePoints((*text)->value, INT64_MAX);
    if (!r || r->location < 0 || r->length < 0 || r->location > length - r->length) return kAXErrorIllegalArgument;
    *value = Value(utf16Slice((*text)->value, r->location, r->length));
    return kAXErrorSuccess;
  }), value);
}

AXError setAttributeValue(const ElementRef& element, std::string_view attribute, const Value& value) {
  return call(element, [&](const AtspiElement& e) -> AXError {
    // "AXEnhancedUserInterface" and every other attribute have no AT-SPI counterpart.
    if (e.kind() != AtspiElement::Kind::Node) return kAXErrorAttributeUnsupported;
    Caller caller(e.object());
    const Object& object = e.object();
    if (attribute == "AXFocused") {
      const bool* focus = value.get<bool>();
      if (!focus) return kAXErrorIllegalArgument;
      const uint32_t interfaces = interfacesOf(object, caller);
      if (caller.error) return caller.error;
      if (!(interfaces & kComponentInterface) || !*focus) return kAXErrorAttributeUnsupported;
      VariantPtr reply = caller.call(object, "org.a11y.atspi.Component", "GrabFocus", nullptr, G_VARIANT_TYPE("(b)"));
      if (!reply) return caller.error;
      gboolean done = FALSE;
      g_variant_get(reply.get(), "(b)", &done);
      return done ? kAXErrorSuccess : kAXErrorCannotComplete;
    }
    if (attribute == "AXSelectedTextRange") {
      const Range* r = value.get<Range>();
      if (!r || r->location < 0 || r->length < 0) return kAXErrorIllegalArgument;
      return setSelectedRange(object, *r, caller);
    }
    if (attribute == "AXValue" || attribute == "AXSelectedText") {
      const std::string* s = value.get<std::string>();
      if (!s) return kAXErrorIllegalArgument;
      const uint32_t interfaces = interfacesOf(object, caller);
      if (caller.error) return caller.error;
      if (!(interfaces & kEditableTextInterface)) return kAXErrorAttributeUnsupported;
      return attribute == "AXValue" ? setValue(object, *s, caller) : setSelectedText(object, *s, caller);
    }
    return kAXErrorAttributeUnsupported;
  });
}

}  // namespace platform::linuxdesk::ax
