// The accessibility interface over the simulated world: every call is answered by the
// application owning the element, under the world lock, and may be refused (trust),
// fail (per attribute, per call, by fault injection) or cost time.
#include <platform/accessibility.h>
#include <platform/clock.h>
#include <platform/sim/desktop.h>
#include <platform/sim/faults.h>

#include "ax_world.h"
#include "scenario_reader.h"
#include "sim_internal.h"

#include <common/text.h>

#include <algorithm>
#include <atomic>
#include <set>

namespace platform::sim {
namespace {

using namespace platform::ax;

// Atomic because it is read and written without the world lock.
std::atomic<bool> gTrusted{true};
// Counts attempts, including calls that are then refused or failed by injection.
std::atomic<long> gCalls{0};

// One answer to one attribute read: an error, or a value (null: no value).
struct Answer {
  AXError error = kAXErrorSuccess;
  Value value;
};

// An error answer carries a null value, so callers must look at the error before the value.
Answer err(AXError code) { return {code, {}}; }

// ---- attributes every element computes from the world ---------------------------------

bool isApp(const Node& n) { return n.kind == Node::Kind::Application; }
bool isWindow(const Node& n) { return n.kind == Node::Kind::Window; }
bool isText(const Node& n) { return n.text.has_value(); }
bool hasMarkers(const Node& n) { return n.text && n.textMarkers; }

Value handles(const World& w, const std::vector<int>& nodes) {
  Array items;
  for (int n : nodes) items.push_back(w.handle(n));
  return items;
}

// A negative index is how the world says "none"; it becomes kAXErrorNoValue rather than a
// successful null.
Answer optionalElement(const World& w, int node) {
  if (node < 0) return err(kAXErrorNoValue);
  return {kAXErrorSuccess, w.handle(node)};
}

// Dereferences without a check, so every node's pid must name an application in the same world.
const App& ownerOf(const World& w, const Node& n) { return *w.app(n.pid); }

// The marker is stamped with the world's generation, which lets readParameterized reject it once
// another generation is in place.
TextMarkerRef makeMarker(const World& w, int node, int64_t offset) {
  return std::make_shared<SimTextMarker>(w.generation, node, offset);
}

// A backward selection swaps the two ends: location 5 with length 3 normally gives markers 5 and
// 8, but 8 and 5 when backwards. Readers of the range must therefore not assume start comes before
// end.
TextMarkerRange selectionMarkers(const World& w, int index, const Node& n) {
  auto start = makeMarker(w, index, n.text->selectionLocation);
  auto end = makeMarker(w, index, n.text->selectionLocation + n.text->selectionLength);
  if (n.backwardSelection) std::swap(start, end);
  return {start, end};
}

// One computed attribute: `get` may be called only on a node for which `applies` is true, since
// the text getters dereference n.text unchecked.
struct Computed {
  const char* name;
  bool (*applies)(const Node&);
  Answer (*get)(const World&, int index, const Node&);
};

// A name may appear more than once, as AXChildren does for applications and for other nodes.
// read() takes the first row whose name and predicate both match, so rows sharing a name need
// predicates that do not overlap. The 0 in these answers is kAXErrorSuccess.
const Computed kComputed[] = {
    // The application element.
    {"AXWindows", isApp, [](const World& w, int, const Node& n) { return Answer{0, handles(w, ownerOf(w, n).windows)}; }},
    {"AXChildren", isApp, [](const World& w, int, const Node& n) { return Answer{0, handles(w, ownerOf(w, n).windows)}; }},
    {"AXFocusedWindow", isApp, [](const World& w, int, const Node& n) { return optionalElement(w, ownerOf(w, n).focusedWindow); }},
    {"AXMainWindow", isApp, [](const World& w, int, const Node& n) { return optionalElement(w, ownerOf(w, n).mainWindow); }},
    {"AXFocusedUIElement", isApp,
     [](const World& w, int, const Node& n) { return optionalElement(w, ownerOf(w, n).focusedElement); }},
    {"AXFrontmost", isApp,
     [](const World& w, int, const Node& n) { return Answer{0, w.frontmost && *w.frontmost == n.pid}; }},
    {"AXHidden", isApp, [](const World& w, int, const Node& n) { return Answer{0, ownerOf(w, n).info.isHidden}; }},
    // Windows and the elements of their trees.
    {"AXParent", [](const Node& n) { return !isApp(n); },
     [](const World& w, int, const Node& n) {
       // The override wins over the real tree, so a scenario can make an element report a parent
       // that does not list it as a child.
       if (n.parentOverride) return Answer{0, w.handle(*n.parentOverride)};
       if (n.treeParent >= 0) return Answer{0, w.handle(n.treeParent)};
       // With no tree parent, the parent is the application element.
       return Answer{0, w.applicationHandle(n.pid)};
     }},
    {"AXChildren", [](const Node& n) { return !isApp(n); },
     [](const World& w, int, const Node& n) { return Answer{0, handles(w, n.children)}; }},
    {"AXWindow", [](const Node& n) { return !isApp(n) && !isWindow(n); },
     [](const World& w, int, const Node& n) { return Answer{0, w.handle(n.window)}; }},
    {"AXTopLevelUIElement", [](const Node& n) { return !isApp(n) && !isWindow(n); },
     [](const World& w, int, const Node& n) { return Answer{0, w.handle(n.window)}; }},
    {"AXFocused", [](const Node& n) { return !isApp(n); },
     [](const World& w, int index, const Node& n) {
       // Focus is stored as indices on the application, not as a flag on each node, so at most one
       // window and one element per application report true.
       const App& a = ownerOf(w, n);
       return Answer{0, isWindow(n) ? a.focusedWindow == index : a.focusedElement == index};
     }},
    {"AXMain", isWindow, [](const World& w, int index, const Node& n) { return Answer{0, ownerOf(w, n).mainWindow == index}; }},
    // Text elements.
    {"AXValue", isText, [](const World&, int, const Node& n) { return Answer{0, n.text->value}; }},
    {"AXSelectedTextRange", isText,
     [](const World&, int, const Node& n) {
       return Answer{0, Range{n.text->selectionLocation, n.text->selectionLength}};
     }},
    {"AXSelectedText", isText, [](const World&, int, const Node& n) { return Answer{0, n.text->selectedText()}; }},
    {"AXNumberOfCharacters", isText, [](const World&, int, const Node& n) { return Answer{0, n.text->length()}; }},
    {"AXVisibleCharacterRange", isText,
     [](const World&, int, const Node& n) { return Answer{0, Range{0, n.text->length()}}; }},
    {"AXSelectedTextMarkerRange", hasMarkers,
     [](const World& w, int index, const Node& n) { return Answer{0, selectionMarkers(w, index, n)}; }},
    {"AXStartTextMarker", hasMarkers, [](const World& w, int index, const Node&) { return Answer{0, makeMarker(w, index, 0)}; }},
    {"AXEndTextMarker", hasMarkers,
     [](const World& w, int index, const Node& n) { return Answer{0, makeMarker(w, index, n.text->length())}; }},
};

// ---- the system-wide element -----------------------------------------------------------

const App* focusedApplication(const World& w) {
  // An explicitly set focused application takes precedence over the frontmost one, even when its
  // pid matches no application and the result is null.
  if (w.focusedApplication) return w.app(*w.focusedApplication);
  return w.frontmostApp();
}

Answer readSystemWide(const World& w, std::string_view name) {
  if (name == "AXRole") return {0, std::string("AXSystemWide")};
  if (name == "AXFocusedApplication") {
    const App* a = focusedApplication(w);
    if (!a) return err(kAXErrorNoValue);
    return {0, w.applicationHandle(a->info.processIdentifier)};
  }
  if (name == "AXFocusedUIElement") {
    const App* a = focusedApplication(w);
    if (!a) return err(kAXErrorNoValue);
    // The focused application answers for the system-wide element, including the failure
    // or the value its scenario gives its own "AXFocusedUIElement".
    const Node& root = w.nodes[a->root];
    // Same precedence as read(): a configured failure first, then a configured value, then the
    // computed answer.
    if (auto it = root.failing.find(name); it != root.failing.end()) return err(it->second);
    if (auto it = root.attributes.find(name); it != root.attributes.end()) return {0, it->second};
    return optionalElement(w, a->focusedElement);
  }
  return err(kAXErrorAttributeUnsupported);
}

// ---- reads -----------------------------------------------------------------------------

Answer read(const World& w, int index, std::string_view name) {
  // A negative index stands for the system-wide element, which has no node; this test must come
  // before the index into w.nodes.
  if (index < 0) return readSystemWide(w, name);
  const Node& n = w.nodes[index];
  // Configured failures beat configured values, and both beat the computed table. An element can
  // thus be made to fail or misreport an attribute it would otherwise compute.
  if (auto it = n.failing.find(name); it != n.failing.end()) return err(it->second);
  if (auto it = n.attributes.find(name); it != n.attributes.end()) return {0, it->second};
  for (const auto& c : kComputed)
    if (name == c.name && c.applies(n)) return c.get(w, index, n);
  return err(kAXErrorAttributeUnsupported);
}

// Failing attributes are listed too, so a caller can see a name here and still get an error when
// reading it. The set removes duplicates, such as a configured AXValue on a text element, and
// returns the names sorted.
std::vector<std::string> names(const World& w, int index) {
  if (index < 0) return {"AXRole", "AXFocusedApplication", "AXFocusedUIElement"};
  const Node& n = w.nodes[index];
  std::set<std::string> all;
  for (const auto& [name, _] : n.attributes) all.insert(name);
  for (const auto& [name, _] : n.failing) all.insert(name);
  for (const auto& c : kComputed)
    if (c.applies(n)) all.insert(c.name);
  return {all.begin(), all.end()};
}

// Gives null both for a null reference and for an element of another implementation.
const SimElement* simElement(const ElementRef& e) { return dynamic_cast<const SimElement*>(e.get()); }

// The node a current element names; -1 for a stale or foreign one.
int currentNode(const World& w, const ElementRef& e) {
  const SimElement* s = simElement(e);
  if (!s) return -1;
  // Application elements are looked up by pid and carry no generation check, so they keep working
  // after the world is replaced if the new one has that pid.
  if (s->kind == SimElement::Kind::Application) {
    const App* a = w.app(s->pid);
    return a ? a->root : -1;
  }
  // The generation is compared before the index is used: after a replacement the same index could
  // name an unrelated node.
  if (s->kind == SimElement::Kind::Node && s->generation == w.generation && s->index >= 0 &&
      s->index < static_cast<int>(w.nodes.size()))
    return s->index;
  return -1;
}

Answer readParameterized(const World& w, int index, std::string_view name, const Value& parameter) {
  if (index < 0) return err(kAXErrorParameterizedAttributeUnsupported);
  const Node& n = w.nodes[index];
  // Parameterized attributes share the `failing` map with plain ones, and the failure is reported
  // before the parameter is looked at.
  if (auto it = n.failing.find(name); it != n.failing.end()) return err(it->second);
  if (name == "AXStringForRange" && n.text) {
    const Range* r = parameter.get<Range>();
    // Subtracting the length instead of adding it to the location keeps a huge length from
    // overflowing. With 5 units of text, location 3 and length 2 passes (3 > 3 is false), while
    // location 4 and length 2 is refused (4 > 3).
    if (!r || r->location < 0 || r->length < 0 || r->location > n.text->length() - r->length)
      return err(kAXErrorIllegalArgument);
    return {0, utf16Substring(n.text->value, r->location, r->length)};
  }
  if (!hasMarkers(n)) return err(kAXErrorParameterizedAttributeUnsupported);
  // The element asked and the target may differ: the markers cover the target's whole text, and
  // both elements must support markers.
  if (name == "AXTextMarkerRangeForUIElement") {
    const ElementRef* target = parameter.get<ElementRef>();
    if (!target || !*target) return err(kAXErrorIllegalArgument);
    const int t = currentNode(w, *target);
    if (t < 0) return err(kAXErrorInvalidUIElement);
    if (!hasMarkers(w.nodes[t])) return err(kAXErrorNoValue);
    return {0, TextMarkerRange{makeMarker(w, t, 0), makeMarker(w, t, w.nodes[t].text->length())}};
  }
  if (name == "AXStringForTextMarkerRange" || name == "AXLengthForTextMarkerRange") {
    const TextMarkerRange* range = parameter.get<TextMarkerRange>();
    if (!range) return err(kAXErrorIllegalArgument);
    auto* a = dynamic_cast<const SimTextMarker*>(range->start.get());
    auto* b = dynamic_cast<const SimTextMarker*>(range->end.get());
    // Both ends must belong to the current generation and to the same text node. That node need
    // not be the element being asked; the text is read from the markers' node.
    if (!a || !b || a->generation != w.generation || b->generation != w.generation || a->node != b->node ||
        a->node < 0 || a->node >= static_cast<int>(w.nodes.size()) || !w.nodes[a->node].text)
      return err(kAXErrorIllegalArgument);
    // A range made backwards reads the same text as the forward one.
    const int64_t from = std::min(a->offset, b->offset), to = std::max(a->offset, b->offset);
    // Offsets are UTF-16 units: markers at 8 and 5 give from 5 and to 8, so three units are read.
    const std::string text = utf16Substring(w.nodes[a->node].text->value, from, to - from);
    if (name == "AXLengthForTextMarkerRange")
      return {0, static_cast<int64_t>(common::text::utf16Length(text))};
    return {0, text};
  }
  return err(kAXErrorParameterizedAttributeUnsupported);
}

// Checks run in a fixed order: a configured set error, then whether the attribute is settable,
// then the value's type. A configured error is thus returned even for an attribute not marked
// settable.
AXError set(World& w, int index, std::string_view name, const Value& value) {
  if (index < 0) return kAXErrorAttributeUnsupported;
  Node& n = w.nodes[index];
  if (auto it = n.setErrors.find(name); it != n.setErrors.end()) return it->second;
  if (!n.settable.count(name)) return kAXErrorAttributeUnsupported;
  // Text attributes change the text model itself, so later reads of the value, selection and
  // length are computed from the same state.
  if (n.text && (name == "AXValue" || name == "AXSelectedTextRange" || name == "AXSelectedText")) {
    if (name == "AXSelectedTextRange") {
      const Range* r = value.get<Range>();
      if (!r) return kAXErrorIllegalArgument;
      n.text->select(r->location, r->length);
    } else {
      const std::string* text = value.get<std::string>();
      if (!text) return kAXErrorIllegalArgument;
      if (name == "AXValue") n.text->setValue(*text);
      else n.text->replaceSelection(*text);
    }
    // read() prefers a configured value over the computed one, so the entry is dropped here;
    // otherwise it would go on hiding the text just written. Only the written name is dropped, and
    // other configured attributes stay.
    if (auto it = n.attributes.find(name); it != n.attributes.end()) n.attributes.erase(it);
    return kAXErrorSuccess;
  }
  if (name == "AXFocused" && !isApp(n)) {
    const bool* focus = value.get<bool>();
    if (!focus) return kAXErrorIllegalArgument;
    App& a = *w.app(n.pid);
    // A reference to the application's own field, so the assignments below move the focus for all
    // its elements at once.
    int& slot = isWindow(n) ? a.focusedWindow : a.focusedElement;
    // Setting true takes focus from whichever element held it. Setting false clears it only if
    // this element holds it: with the slot at 7, false on element 4 leaves 7 focused.
    if (*focus) slot = index;
    else if (slot == index) slot = -1;
    if (auto it = n.attributes.find(name); it != n.attributes.end()) n.attributes.erase(it);
    return kAXErrorSuccess;
  }
  // Other settable attributes are stored as given, with no type check, and read() returns the
  // stored value from then on.
  n.attributes[std::string(name)] = value;
  return kAXErrorSuccess;
}

// ---- one accessibility call ------------------------------------------------------------

// Runs `body(world, node)` for one message to the application owning `element` (node -1:
// the system-wide element), then spends the call's cost outside the lock.
template <typename Body>
AXError call(const ElementRef& element, Body&& body) {
  ensureScenarioFromEnvironment();
  // Counted before any check, so refused calls are included. Relaxed order is enough because the
  // counter guards no other data.
  gCalls.fetch_add(1, std::memory_order_relaxed);
  // Injected faults come before the trust check, so an injected failure hides kAXErrorAPIDisabled.
  // These early returns also skip the call's cost.
  if (faults::shouldFail(faults::Category::Accessibility)) return kAXErrorCannotComplete;
  if (!gTrusted.load()) return kAXErrorAPIDisabled;
  const SimElement* e = simElement(element);
  if (!e) return kAXErrorIllegalArgument;
  // Filled in under the lock and used after it. The lambda's early returns leave the cost at 0, so
  // a missing process or a stale element takes no time.
  double cost = 0;
  bool sleep = false;
  const AXError result = WorldHolder::shared().with([&](World& w) -> AXError {
    int node = -1;
    const App* owner = nullptr;
    switch (e->kind) {
      case SimElement::Kind::SystemWide:
        // The focused application is looked up just for its cost; `node` stays -1 so the body
        // answers for the system-wide element.
        owner = focusedApplication(w);
        break;
      case SimElement::Kind::Application:
        owner = w.app(e->pid);
        if (!owner) return kAXErrorCannotComplete;  // no such process to answer
        node = owner->root;
        break;
      case SimElement::Kind::Node:
        // Resolved inside the same lock as the body, so the index cannot go stale between this
        // check and its use.
        node = currentNode(w, element);
        if (node < 0) return kAXErrorInvalidUIElement;
        owner = w.app(w.nodes[node].pid);
        break;
    }
    // The application's own cost replaces the world's and is not added to it: 0.5 on the owner and
    // 0.1 on the world costs 0.5. The world's cost also applies when the system-wide element has
    // no focused application.
    cost = owner && owner->callCost ? *owner->callCost : w.callCost;
    sleep = w.sleepForCost;
    return body(w, node);
  });
  // Spent after the lock is released, so a slow simulated application does not keep other threads
  // out of the world. The cost is charged even when the body returned an error.
  if (cost > 0) {
    if (sleep) clock::sleepFor(cost);
    else clock::advance(cost);
  }
  return result;
}

}  // namespace

long accessibilityCallCount() { return gCalls.load(); }
void resetAccessibilityCallCount() { gCalls.store(0); }

// Does nothing unless the simulated backend is chosen. The environment's scenario is ensured
// before the store, so that a "trusted" section it applies comes first and this value wins.
void setTrusted(bool trusted) {
  if (!simulatedBackendChosen()) return;
  ensureScenarioFromEnvironment();
  gTrusted.store(trusted);
}

namespace {

// Parsing and applying are separate: the section is checked here, and gTrusted changes only when
// the returned function runs. A null section means trusted, which resets whatever an earlier
// scenario set.
[[maybe_unused]] const bool kTrustedSection = registerScenarioSection("trusted", [](const nlohmann::json& section) {
  bool trusted = true;
  if (!section.is_null()) {
    if (!section.is_boolean()) reader::fail("trusted", "expected true or false");
    trusted = section.get<bool>();
  }
  return std::function<void()>([trusted] { gTrusted.store(trusted); });
});

// The three sections share one handler that gets the whole scenario, because a single world is
// built from them together.
[[maybe_unused]] const bool kWorldSections = registerScenarioSections(
    {"applications", "frontmost", "accessibility"}, [](const nlohmann::json& scenario) {
      std::shared_ptr<World> world = buildWorld(scenario);
      // std::function needs a copyable closure, so the world is held through a shared_ptr. Running
      // the function moves the world out, so it is good for one application only.
      return std::function<void()>([world]() mutable {
        WorldHolder::shared().replace(std::make_unique<World>(std::move(*world)));
        // The count starts again with the new world, so calls made against the previous one are
        // not included.
        resetAccessibilityCallCount();
      });
    });

}  // namespace
}  // namespace platform::sim

namespace platform::simulated::ax {

using namespace platform::ax;


using sim::call;

// Bypasses call(), so asking costs no time, is not counted and cannot be failed by injection.
bool isProcessTrusted() {
  sim::ensureScenarioFromEnvironment();
  return sim::gTrusted.load();
}

ElementRef createSystemWide() {
  return std::make_shared<sim::SimElement>(sim::SimElement::Kind::SystemWide, 0, -1, 0);
}

// The pid is not checked here; call() returns kAXErrorCannotComplete later if no such application
// exists. Index -1 and generation 0 are fillers, since applications are resolved by pid.
ElementRef createApplication(int32_t pid) {
  return std::make_shared<sim::SimElement>(sim::SimElement::Kind::Application, 0, -1, pid);
}

// Null equals nothing, not even another null. Two separately created elements are equal when they
// name the same thing, so pointers are compared only if either side is not a simulated element.
bool equal(const ElementRef& a, const ElementRef& b) {
  if (!a || !b) return false;
  const auto* x = sim::simElement(a);
  const auto* y = sim::simElement(b);
  if (!x || !y) return a.get() == b.get();
  if (x->kind != y->kind) return false;
  switch (x->kind) {
    case sim::SimElement::Kind::SystemWide: return true;
    case sim::SimElement::Kind::Application: return x->pid == y->pid;
    // The generation is part of a node's identity: index 3 before and after a world replacement is
    // two different elements.
    case sim::SimElement::Kind::Node: return x->generation == y->generation && x->index == y->index;
  }
  return false;
}

// Answers from the element itself without call(), so trust, faults, cost and the counter do not
// apply. A node must still be current, but an application's pid is returned even if no such
// process exists. On error *pid is left untouched.
AXError getPid(const ElementRef& element, int32_t* pid) {
  const auto* e = sim::simElement(element);
  if (!e || !pid) return kAXErrorIllegalArgument;
  if (e->kind == sim::SimElement::Kind::SystemWide) return kAXErrorIllegalArgument;
  if (e->kind == sim::SimElement::Kind::Node) {
    const bool current = sim::WorldHolder::shared().with(
        [&](const sim::World& w) { return sim::currentNode(w, element) >= 0; });
    if (!current) return kAXErrorInvalidUIElement;
  }
  *pid = e->pid;
  return kAXErrorSuccess;
}

AXError copyAttributeValue(const ElementRef& element, std::string_view attribute, std::optional<Value>* value) {
  // Cleared before the call, so no failure can leave the caller with a value from an earlier read.
  if (value) value->reset();
  return call(element, [&](sim::World& w, int node) -> AXError {
    // Tested inside the body, so a null output pointer is still counted and charged, and trust or
    // stale-element errors are reported ahead of it.
    if (!value) return kAXErrorIllegalArgument;
    auto answer = sim::read(w, node, attribute);
    // A null value is reported as success with an empty optional, so callers must test the
    // optional as well as the error.
    if (answer.error == kAXErrorSuccess && !answer.value.isNull()) *value = std::move(answer.value);
    return answer.error;
  });
}

AXError copyMultipleAttributeValues(const ElementRef& element, const std::vector<std::string>& attributes,
                                    uint32_t options, std::vector<Value>* values) {
  if (values) values->clear();
  return call(element, [&](sim::World& w, int node) -> AXError {
    if (!values) return kAXErrorIllegalArgument;
    // Fails the batch as a whole, before any attribute is read; single reads of the same element
    // are unaffected.
    if (node >= 0 && w.nodes[node].multipleReadError) return *w.nodes[node].multipleReadError;
    const bool stopOnError = (options & 0x1) != 0;
    // Collected locally and moved out only at the end, so a stop on error leaves *values empty,
    // not partly filled.
    std::vector<Value> slots;
    slots.reserve(attributes.size());
    for (const auto& name : attributes) {
      auto answer = sim::read(w, node, name);
      if (answer.error != kAXErrorSuccess) {
        if (stopOnError) return answer.error;
        // The error takes the attribute's slot, keeping results aligned with the request: if the
        // second of three names fails, the result is value, AXValueError, value. With stopOnError
        // the call returns that error instead.
        slots.emplace_back(AXValueError{answer.error});
      } else {
        // Null values keep their slot too; skipping them would shift every later result.
        slots.push_back(std::move(answer.value));
      }
    }
    *values = std::move(slots);
    return kAXErrorSuccess;
  });
}

AXError copyAttributeNames(const ElementRef& element, std::vector<std::string>* names) {
  if (names) names->clear();
  return call(element, [&](sim::World& w, int node) -> AXError {
    if (!names) return kAXErrorIllegalArgument;
    // Lets listing the names fail while reading individual attributes still works.
    if (node >= 0 && w.nodes[node].namesError) return *w.nodes[node].namesError;
    *names = sim::names(w, node);
    return kAXErrorSuccess;
  });
}

AXError copyParameterizedAttributeValue(const ElementRef& element, std::string_view attribute, const Value& parameter,
                                        std::optional<Value>* value) {
  if (value) value->reset();
  return call(element, [&](sim::World& w, int node) -> AXError {
    if (!value) return kAXErrorIllegalArgument;
    auto answer = sim::readParameterized(w, node, attribute, parameter);
    // Follows copyAttributeValue: the output stays empty on an error and on a successful null.
    if (answer.error == kAXErrorSuccess && !answer.value.isNull()) *value = std::move(answer.value);
    return answer.error;
  });
}

AXError setAttributeValue(const ElementRef& element, std::string_view attribute, const Value& value) {
  // The change is made under the world lock and the cost is spent afterwards, so other threads can
  // see the new value before this call returns.
  return call(element, [&](sim::World& w, int node) { return sim::set(w, node, attribute, value); });
}

}  // namespace platform::simulated::ax
