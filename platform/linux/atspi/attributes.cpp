// The attribute tables (see attributes.h). Attribute names map to AT-SPI reads as
// docs/linux.md tables them; every read asks the application afresh (no cache that events
// would have to keep current), bounded by kCallLimit.
#include "attributes.h"

#include "session/session.h"
#include "x11/workspace.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <unordered_set>

namespace platform::linuxdesk::ax {

using namespace platform::ax;

// ---- one element's reads --------------------------------------------------------------------

std::optional<Role> NodeView::role() {
  if (!role_) {
    VariantPtr reply = caller_.call(object_, kAccessible, "GetRole", nullptr, G_VARIANT_TYPE("(u)"));
    if (!reply) return std::nullopt;
    guint32 r = 0;
    g_variant_get(reply.get(), "(u)", &r);
    role_ = static_cast<Role>(r);
  }
  return role_;
}

bool NodeView::state(State s) {
  if (!states_) states_ = statesOf(object_, caller_);
  return states_->has(s);
}

bool NodeView::has(Interface i) {
  if (!interfaces_) interfaces_ = interfacesOf(object_, caller_);
  return (*interfaces_ & i) != 0;
}

std::optional<TextState>* NodeView::text() {
  if (!textRead_) {
    text_ = readText(object_, caller_);
    textRead_ = true;
  }
  return &text_;
}

std::optional<std::string> NodeView::name() { return stringProperty(object_, kAccessible, "Name", caller_); }

std::optional<std::string> NodeView::description() {
  return stringProperty(object_, kAccessible, "Description", caller_);
}

std::optional<std::string> NodeView::attribute(const char* key) {
  if (!attributes_) {
    attributes_.emplace();
    if (VariantPtr reply = caller_.call(object_, kAccessible, "GetAttributes", nullptr, G_VARIANT_TYPE("(a{ss})"))) {
      GVariantIter* it = nullptr;
      const gchar *k = nullptr, *v = nullptr;
      g_variant_get(reply.get(), "(a{ss})", &it);
      while (g_variant_iter_next(it, "{&s&s}", &k, &v)) attributes_->emplace_back(k, v);
      g_variant_iter_free(it);
    }
  }
  for (const auto& [k, v] : *attributes_)
    if (k == key) return v;
  return std::nullopt;
}

namespace {

// Ancestors climbed to find an element's window.
constexpr int kAncestorLimit = 64;

// A string that may be empty: an empty string is no value.
Answer nonEmpty(NodeView& n, std::optional<std::string> s) {
  if (!s) return fail(n.error() ? n.error() : kAXErrorFailure);
  if (s->empty()) return {};
  return {kAXErrorSuccess, std::move(*s)};
}

bool isWindowRole(Role r) { return r == Role::Frame || r == Role::Window || r == Role::Dialog; }

// A rectangle as AT-SPI gives it: (x, y, width, height).
struct Rect {
  int32_t x = 0, y = 0, width = 0, height = 0;
};
Rect rectFrom(GVariant* value) {
  Rect r;
  g_variant_get(value, "(iiii)", &r.x, &r.y, &r.width, &r.height);
  return r;
}
Answer rectAnswer(std::string_view name, const Rect& r) {
  return {kAXErrorSuccess, name == "AXPosition" ? Value(Point{double(r.x), double(r.y)})
                                                : Value(Size{double(r.width), double(r.height)})};
}

// A toolkit gives a window's extents with or without the window manager's frame and
// client-side shadows; the window list gives the X window's own geometry. A window's
// position and size come from the window list wherever the X server has the window (the
// window of the same process with the same title, the nearest to the toolkit's extents
// when several), so the two agree as they do on the real platform.
void windowListBounds(NodeView& n, Rect* rect) {
  auto pid = processOf(n.object().bus);
  if (!pid) return;
  if (session::isWayland()) return;  // the toolkit's extents are all a Wayland session tells
  auto windows = platform::linuxdesk::workspace::copyOnScreenWindowInfo();
  if (!windows) return;
  const std::string title = n.name().value_or(std::string());
  const platform::workspace::WindowInfo* best = nullptr;
  double bestDistance = 0;
  for (const auto& w : *windows) {
    if (w.ownerPID != *pid) continue;
    const bool titled = w.name && *w.name == title;
    const double distance = std::abs(w.x - rect->x) + std::abs(w.y - rect->y) + std::abs(w.width - rect->width) +
                            std::abs(w.height - rect->height) + (titled ? 0 : 1e9);
    if (!best || distance < bestDistance) {
      best = &w;
      bestDistance = distance;
    }
  }
  if (!best) return;
  rect->x = static_cast<int32_t>(best->x);
  rect->y = static_cast<int32_t>(best->y);
  rect->width = static_cast<int32_t>(best->width);
  rect->height = static_cast<int32_t>(best->height);
}

// Roles whose text stays whole: a label's is its own value, a field's is read through the
// value path.
bool keepsItsText(Role r) {
  switch (r) {
    case Role::Label:
    case Role::Static:
    case Role::Entry:
    case Role::Text:
    case Role::PasswordText:
    case Role::SpinButton:
    case Role::Terminal:
    case Role::Editbar: return true;
    default: return false;
  }
}

// The embedded-object character: where a child object sits in its parent's text.
constexpr std::string_view kEmbeddedObject = "\xEF\xBF\xBC";

// `n`'s children as the libraries expect them. Web engines (Gecko, Blink, WebKitGTK) keep
// the text of a paragraph, heading, cell, link or document in that element's own text
// interface, with U+FFFC where each child object sits, and give the text no accessibles of
// its own; the libraries read page text from static-text children in document order. So
// when a non-editable element's text holds exactly one U+FFFC per child, each non-empty
// run of text between them becomes a static-text child of its own, in its place among the
// real children. Anything else (no text, fields, labels, a count that does not match) keeps
// its children as they are.
Array childrenWithRuns(NodeView& n, const std::vector<Object>& children) {
  Array items;
  auto plain = [&] {
    for (const auto& child : children)
      if (ElementRef e = wrap(child)) items.emplace_back(std::move(e));
    return std::move(items);
  };
  if (!n.has(kTextInterface)) return plain();
  // The text first: most elements of a browser's own window have none, and then the role
  // and the states need not be asked.
  auto text = rawText(n.object(), n.caller());
  if (!text || text->empty()) return plain();
  std::size_t objects = 0;
  for (std::size_t at = text->find(kEmbeddedObject); at != std::string::npos;
       at = text->find(kEmbeddedObject, at + kEmbeddedObject.size()))
    ++objects;
  if (objects != children.size()) return plain();
  auto role = n.role();
  if (!role || keepsItsText(*role) || n.state(State::Editable)) return plain();
  // A run's range is in the application's own offsets (its extents are asked with them);
  // its text is what the libraries see.
  const OffsetUnits units = offsetUnitsOf(n.object());
  std::size_t from = 0, child = 0;
  int64_t offset = 0;
  for (int index = 0;; ++index) {
    const std::size_t at = text->find(kEmbeddedObject, from);
    const std::string_view piece =
        std::string_view(*text).substr(from, at == std::string::npos ? std::string::npos : at - from);
    const int64_t length = units == OffsetUnits::Utf16 ? utf16FromCodePoints(piece, INT64_MAX) : codePointCount(piece);
    if (!piece.empty())
      items.emplace_back(std::make_shared<AtspiElement>(
          n.object(), AtspiElement::Run{index,
                                        units == OffsetUnits::PaddedUtf16 ? stripAstralPadding(piece) : std::string(piece),
                                        static_cast<int32_t>(offset), static_cast<int32_t>(offset + length)}));
    offset += length;
    if (at == std::string::npos) break;
    if (ElementRef e = wrap(children[child++])) items.emplace_back(std::move(e));
    offset += 1;
    from = at + kEmbeddedObject.size();
  }
  return items;
}

// The text attributes' answer when the element has text; nothing when it has none.
std::optional<Answer> textAnswer(NodeView& n, std::string_view name) {
  auto* text = n.text();
  if (!*text) return std::nullopt;
  const TextState& t = **text;
  if (name == "AXValue") return Answer{kAXErrorSuccess, t.value};
  if (name == "AXSelectedTextRange") return Answer{kAXErrorSuccess, Range{t.location, t.length}};
  if (name == "AXSelectedText") return Answer{kAXErrorSuccess, utf16Slice(t.value, t.location, t.length)};
  const auto units = utf16FromCodePoints(t.value, INT64_MAX);
  if (name == "AXNumberOfCharacters") return Answer{kAXErrorSuccess, units};
  return Answer{kAXErrorSuccess, Range{0, units}};  // AXVisibleCharacterRange
}

Answer textAttribute(NodeView& n, std::string_view name) {
  if (auto answer = textAnswer(n, name)) return std::move(*answer);
  return fail(n.error() ? n.error() : kAXErrorAttributeUnsupported);
}

Answer objectAttribute(NodeView& n, const char* key) {
  auto value = n.attribute(key);
  return value ? Answer{kAXErrorSuccess, *value} : fail(kAXErrorAttributeUnsupported);
}

Answer extents(NodeView& n, std::string_view name) {
  VariantPtr reply = n.caller().call(n.object(), "org.a11y.atspi.Component", "GetExtents", g_variant_new("(u)", 0u),
                                     G_VARIANT_TYPE("((iiii))"));
  if (!reply) return fail(n.error());
  VariantPtr inner(g_variant_get_child_value(reply.get(), 0));
  Rect rect = rectFrom(inner.get());
  if (isWindowRole(*n.role())) windowListBounds(n, &rect);
  return rectAnswer(name, rect);
}

// Climbs to the ancestor whose parent is the application; a parent chain that loops back
// has no window.
Answer windowOf(NodeView& n) {
  Object current = n.object();
  std::unordered_set<std::string> climbed{current.path};
  for (int i = 0; i < kAncestorLimit; ++i) {
    auto parent = parentOf(current, n.caller());
    if (!parent) return fail(n.error());
    if (parent->null()) return fail(kAXErrorNoValue);
    if (parent->root()) return {kAXErrorSuccess, wrap(current)};
    current = std::move(*parent);
    if (!climbed.insert(current.path).second) return fail(kAXErrorNoValue);
  }
  return fail(kAXErrorNoValue);
}

// ---- the tables -----------------------------------------------------------------------------

// A node's attribute: offered always when `offered` is null, else when it says so (its role
// known); `read` runs only when it is offered.
struct NodeRow {
  const char* name;
  bool (*offered)(NodeView&, Role);
  Answer (*read)(NodeView&, Role, std::string_view);
};

bool windowRole(NodeView&, Role r) { return isWindowRole(r); }
bool notWindowRole(NodeView&, Role r) { return !isWindowRole(r); }
bool hasText(NodeView& n, Role) { return n.has(kTextInterface); }
bool hasComponent(NodeView& n, Role) { return n.has(kComponentInterface); }
bool isLabel(Role r) { return r == Role::Label || r == Role::Static; }

const NodeRow kNodeRows[] = {
    {"AXRole", nullptr, [](NodeView& n, Role r, std::string_view) -> Answer {
       return {kAXErrorSuccess, roleString(r, n.state(State::MultiLine))};
     }},
    {"AXSubrole", [](NodeView&, Role r) { return subroleString(r).has_value(); },
     [](NodeView&, Role r, std::string_view) -> Answer { return {kAXErrorSuccess, *subroleString(r)}; }},
    {"AXRoleDescription", nullptr,
     [](NodeView&, Role r, std::string_view) -> Answer { return {kAXErrorSuccess, roleName(r)}; }},
    {"AXTitle", nullptr, [](NodeView& n, Role, std::string_view) { return nonEmpty(n, n.name()); }},
    {"AXDescription", nullptr, [](NodeView& n, Role, std::string_view) { return nonEmpty(n, n.description()); }},
    {"AXIdentifier", nullptr,
     [](NodeView& n, Role, std::string_view) {
       return nonEmpty(n, stringProperty(n.object(), kAccessible, "AccessibleId", n.caller()));
     }},
    {"AXEnabled", nullptr, [](NodeView& n, Role, std::string_view) -> Answer {
       return {kAXErrorSuccess, n.state(State::Enabled) || n.state(State::Sensitive)};
     }},
    {"AXFocused", nullptr, [](NodeView& n, Role r, std::string_view) -> Answer {
       return {kAXErrorSuccess, isWindowRole(r) ? n.state(State::Active) : n.state(State::Focused)};
     }},
    {"AXSelected", nullptr,
     [](NodeView& n, Role, std::string_view) -> Answer { return {kAXErrorSuccess, n.state(State::Selected)}; }},
    {"AXMain", windowRole,
     [](NodeView& n, Role, std::string_view) -> Answer { return {kAXErrorSuccess, n.state(State::Active)}; }},
    {"AXParent", nullptr, [](NodeView& n, Role, std::string_view) -> Answer {
       auto parent = parentOf(n.object(), n.caller());
       if (!parent) return fail(n.error());
       if (parent->null()) return fail(kAXErrorNoValue);
       return {kAXErrorSuccess, wrap(*parent)};
     }},
    {"AXChildren", nullptr, [](NodeView& n, Role, std::string_view) -> Answer {
       auto children = childrenOf(n.object(), n.caller());
       if (!children) return fail(n.error());
       return {kAXErrorSuccess, childrenWithRuns(n, *children)};
     }},
    {"AXWindow", notWindowRole, [](NodeView& n, Role, std::string_view) { return windowOf(n); }},
    {"AXTopLevelUIElement", notWindowRole, [](NodeView& n, Role, std::string_view) { return windowOf(n); }},
    {"AXPosition", hasComponent, [](NodeView& n, Role, std::string_view name) { return extents(n, name); }},
    {"AXSize", hasComponent, [](NodeView& n, Role, std::string_view name) { return extents(n, name); }},
    {"AXValue",
     [](NodeView& n, Role r) { return n.has(kTextInterface) || n.has(kValueInterface) || isLabel(r); },
     [](NodeView& n, Role r, std::string_view name) -> Answer {
       if (auto answer = textAnswer(n, name)) return std::move(*answer);
       if (n.error()) return fail(n.error());
       if (n.has(kValueInterface)) {
         VariantPtr current = n.caller().property(n.object(), "org.a11y.atspi.Value", "CurrentValue", G_VARIANT_TYPE_DOUBLE);
         if (!current) return fail(n.error());
         return {kAXErrorSuccess, g_variant_get_double(current.get())};
       }
       if (isLabel(r)) return nonEmpty(n, n.name());
       return fail(n.error() ? n.error() : kAXErrorAttributeUnsupported);
     }},
    {"AXSelectedTextRange", hasText, [](NodeView& n, Role, std::string_view name) { return textAttribute(n, name); }},
    {"AXSelectedText", hasText, [](NodeView& n, Role, std::string_view name) { return textAttribute(n, name); }},
    {"AXNumberOfCharacters", hasText, [](NodeView& n, Role, std::string_view name) { return textAttribute(n, name); }},
    {"AXVisibleCharacterRange", hasText,
     [](NodeView& n, Role, std::string_view name) { return textAttribute(n, name); }},
    {"AXURL", [](NodeView& n, Role) { return n.has(kDocumentInterface); },
     [](NodeView& n, Role, std::string_view) -> Answer {
       VariantPtr reply = n.caller().call(n.object(), "org.a11y.atspi.Document", "GetAttributeValue",
                                          g_variant_new("(s)", "DocURL"), G_VARIANT_TYPE("(s)"));
       if (!reply) return fail(n.error());
       const gchar* url = nullptr;
       g_variant_get(reply.get(), "(&s)", &url);
       if (!url || !*url) return {};
       return {kAXErrorSuccess, Url{url}};
     }},
    {"AXPlaceholderValue", [](NodeView& n, Role) { return n.attribute("placeholder-text").has_value(); },
     [](NodeView& n, Role, std::string_view) { return objectAttribute(n, "placeholder-text"); }},
    {"AXDOMIdentifier", [](NodeView& n, Role) { return n.attribute("id").has_value(); },
     [](NodeView& n, Role, std::string_view) { return objectAttribute(n, "id"); }},
    {"AXDOMClassList", [](NodeView& n, Role) { return n.attribute("class").has_value(); },
     [](NodeView& n, Role, std::string_view) -> Answer {
       auto classes = n.attribute("class");
       if (!classes) return fail(kAXErrorAttributeUnsupported);
       Array list;
       std::size_t i = 0;
       while (i < classes->size()) {
         const std::size_t space = classes->find(' ', i);
         const std::size_t end = space == std::string::npos ? classes->size() : space;
         if (end > i) list.emplace_back(classes->substr(i, end - i));
         i = end + 1;
       }
       return {kAXErrorSuccess, std::move(list)};
     }},
};

Answer readNode(NodeView& n, std::string_view name) {
  // Text markers are never offered (see copyParameterizedAttributeValue): answered without
  // asking the application, as the input state asks for the selection's marker range first.
  if (name.find("TextMarker") != std::string_view::npos) return fail(kAXErrorAttributeUnsupported);
  auto role = n.role();
  if (!role) return fail(n.error());
  for (const NodeRow& row : kNodeRows) {
    if (name != row.name) continue;
    if (row.offered && !row.offered(n, *role)) return fail(n.error() ? n.error() : kAXErrorAttributeUnsupported);
    return row.read(n, *role, name);
  }
  return fail(kAXErrorAttributeUnsupported);
}

// A run of text (see childrenWithRuns), read through `owner`, the element holding it. Its
// value is the run as read with the owner's children; its bounds are the owner's extents
// of the run's range as the toolkit gives them (an empty one for a run not laid out).
struct RunRow {
  const char* name;
  Answer (*read)(const AtspiElement::Run&, NodeView&, std::string_view);
};

Answer throughOwner(const AtspiElement::Run&, NodeView& owner, std::string_view name) { return readNode(owner, name); }

const RunRow kRunRows[] = {
    {"AXChildren", [](const AtspiElement::Run&, NodeView&, std::string_view) -> Answer { return {kAXErrorSuccess, Array{}}; }},
    {"AXEnabled", throughOwner},
    {"AXFocused", [](const AtspiElement::Run&, NodeView&, std::string_view) -> Answer { return {kAXErrorSuccess, false}; }},
    {"AXNumberOfCharacters", [](const AtspiElement::Run& run, NodeView&, std::string_view) -> Answer {
       return {kAXErrorSuccess, utf16FromCodePoints(run.text, INT64_MAX)};
     }},
    {"AXParent", [](const AtspiElement::Run&, NodeView& owner, std::string_view) -> Answer {
       return {kAXErrorSuccess, wrap(owner.object())};
     }},
    {"AXPosition", nullptr},
    {"AXRole", [](const AtspiElement::Run&, NodeView&, std::string_view) -> Answer {
       return {kAXErrorSuccess, std::string("AXStaticText")};
     }},
    {"AXRoleDescription", [](const AtspiElement::Run&, NodeView&, std::string_view) -> Answer {
       return {kAXErrorSuccess, std::string("text")};
     }},
    {"AXSelected", [](const AtspiElement::Run&, NodeView&, std::string_view) -> Answer { return {kAXErrorSuccess, false}; }},
    {"AXSize", nullptr},
    {"AXTopLevelUIElement", throughOwner},
    {"AXValue", [](const AtspiElement::Run& run, NodeView&, std::string_view) -> Answer { return {kAXErrorSuccess, run.text}; }},
    {"AXWindow", throughOwner},
};

Answer runExtents(const AtspiElement::Run& run, NodeView& owner, std::string_view name) {
  if (!owner.has(kTextInterface)) return fail(owner.error() ? owner.error() : kAXErrorNoValue);
  VariantPtr reply = owner.caller().call(owner.object(), kText, "GetRangeExtents",
                                         g_variant_new("(iiu)", run.start, run.end, 0u), G_VARIANT_TYPE("(iiii)"));
  if (!reply) return fail(owner.error());
  return rectAnswer(name, rectFrom(reply.get()));
}

Answer readRun(const AtspiElement::Run& run, NodeView& owner, std::string_view name) {
  for (const RunRow& row : kRunRows)
    if (name == row.name) return row.read ? row.read(run, owner, name) : runExtents(run, owner, name);
  return fail(kAXErrorAttributeUnsupported);
}

// An application's attributes, read from its registered root.
struct AppRow {
  const char* name;
  Answer (*read)(const Object& app, std::string_view);
};

Answer appWindows(const Object& app, std::string_view) {
  Caller caller(app);
  auto windows = childrenOf(app, caller);
  if (!windows) return fail(caller.error);
  Array items;
  for (const auto& w : *windows)
    if (ElementRef e = wrap(w)) items.emplace_back(std::move(e));
  return {kAXErrorSuccess, std::move(items)};
}

Answer appWindow(const Object& app, std::string_view name) {
  Caller caller(app);
  Object window = activeWindow(app, caller);
  if (name == "AXFrontmost") return caller.error ? fail(caller.error) : Answer{kAXErrorSuccess, !window.null()};
  if (window.null() && name == "AXMainWindow" && !caller.error) {
    // Without an active window, the first window the application shows.
    if (auto windows = childrenOf(app, caller))
      for (const auto& w : *windows)
        if (hasState(w, State::Showing, caller)) {
          window = w;
          break;
        }
  }
  if (window.null()) return fail(caller.error ? caller.error : kAXErrorNoValue);
  return {kAXErrorSuccess, wrap(window)};
}

const AppRow kAppRows[] = {
    {"AXChildren", appWindows},
    {"AXFocusedUIElement", [](const Object& app, std::string_view) { return focusedElementOf(app, Object{}); }},
    {"AXFocusedWindow", appWindow},
    {"AXFrontmost", appWindow},
    {"AXMainWindow", appWindow},
    {"AXRole", [](const Object&, std::string_view) -> Answer { return {kAXErrorSuccess, std::string("AXApplication")}; }},
    {"AXTitle",
     [](const Object& app, std::string_view) {
       NodeView view(app);
       return nonEmpty(view, view.name());
     }},
    {"AXWindows", appWindows},
};

Answer readApplication(int32_t pid, std::string_view name) {
  const Object app = applicationOf(pid);
  if (app.null()) return fail(kAXErrorCannotComplete);  // no such process answers
  for (const AppRow& row : kAppRows)
    if (name == row.name) return row.read(app, name);
  return fail(kAXErrorAttributeUnsupported);
}

// The system-wide element's attributes.
struct SystemRow {
  const char* name;
  Answer (*read)(std::string_view);
};

Answer focused(std::string_view name) {
  AXError error = kAXErrorSuccess;
  FocusedApp app = focusedApplication(&error);
  if (app.app.null()) return fail(error);
  if (name == "AXFocusedApplication") return {kAXErrorSuccess, wrap(app.app)};
  if (app.window.null()) return fail(app.windowError);
  return focusedElementOf(app.app, app.window);
}

const SystemRow kSystemRows[] = {
    {"AXFocusedApplication", focused},
    {"AXFocusedUIElement", focused},
    {"AXRole", [](std::string_view) -> Answer { return {kAXErrorSuccess, std::string("AXSystemWide")}; }},
};

template <typename Rows>
std::vector<std::string> namesOf(const Rows& rows) {
  std::vector<std::string> names;
  for (const auto& row : rows) names.emplace_back(row.name);
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace

Answer readAttribute(const AtspiElement& e, std::string_view name, NodeView& view) {
  switch (e.kind()) {
    case AtspiElement::Kind::SystemWide:
      for (const SystemRow& row : kSystemRows)
        if (name == row.name) return row.read(name);
      return fail(kAXErrorAttributeUnsupported);
    case AtspiElement::Kind::Application: return readApplication(e.pid(), name);
    case AtspiElement::Kind::Node: return readNode(view, name);
    case AtspiElement::Kind::TextRun: return readRun(e.run(), view, name);
  }
  return fail(kAXErrorFailure);
}

AXError attributeNames(const AtspiElement& e, std::vector<std::string>* names) {
  switch (e.kind()) {
    case AtspiElement::Kind::SystemWide: *names = namesOf(kSystemRows); break;
    case AtspiElement::Kind::Application:
      if (applicationOf(e.pid()).null()) return kAXErrorCannotComplete;
      *names = namesOf(kAppRows);
      break;
    case AtspiElement::Kind::TextRun: *names = namesOf(kRunRows); break;
    case AtspiElement::Kind::Node: {
      NodeView view(e.object());
      auto role = view.role();
      names->clear();
      for (const NodeRow& row : kNodeRows)
        if (!row.offered || (role && row.offered(view, *role))) names->emplace_back(row.name);
      std::sort(names->begin(), names->end());
      if (view.error() == kAXErrorInvalidUIElement || view.error() == kAXErrorCannotComplete) {
        names->clear();
        return view.error();
      }
      break;
    }
  }
  return kAXErrorSuccess;
}

}  // namespace platform::linuxdesk::ax
