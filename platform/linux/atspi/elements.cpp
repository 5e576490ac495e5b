// The accessibility interface over AT-SPI (libatspi). Attribute names map to AT-SPI reads
// as docs/linux.md tables them; every read asks the application afresh (no cache that
// events would have to keep current), under the session lock, bounded by kCallLimit.
//
// Focus: the system-wide element's focused application is the application with an active
// window (the X11 active window's process is asked first when there is an X server), and
// its focused element is the element of that window with the focused state, found with
// one Collection query (a bounded search of the tree where the toolkit has no Collection).
// Nothing is remembered between reads, so a focus that moved is never answered stale.
#include "element.h"
#include "roles.h"
#include "text_offsets.h"

#include "linux_backend.h"
#include "session/session.h"
#include "x11/workspace.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <unordered_set>
#include <vector>

namespace platform::linuxdesk::ax {

using namespace platform::ax;
using Clock = std::chrono::steady_clock;
using Guard = std::lock_guard<std::recursive_mutex>;

AtspiElement::AtspiElement(AtspiAccessible* object) : object_(object) {
  if (object_ && object_->parent.app && object_->parent.app->bus_name) busName_ = object_->parent.app->bus_name;
  if (object_ && object_->parent.path) path_ = object_->parent.path;
  Session::meet(object_);
}

AtspiElement::AtspiElement(AtspiAccessible* owner, Run run)
    : AtspiElement(static_cast<AtspiAccessible*>(g_object_ref(owner))) {
  kind_ = Kind::TextRun;
  run_ = std::move(run);
}

AtspiElement::~AtspiElement() {
  if (object_) {
    Guard guard(Session::lock());
    g_object_unref(object_);
  }
}

namespace {

constexpr const char* kRootPath = "/org/a11y/atspi/accessible/root";
// The bounded search for the focused element where Collection is missing.
constexpr int kSearchLimit = 5000;
constexpr int kSearchDepth = 64;
// Ancestors climbed to find an element's window.
constexpr int kAncestorLimit = 64;
// Children read of one element: an application may claim any count (2^31 - 1), and each
// child costs one call (a quarter of a millisecond and more).
constexpr gint kChildLimit = 1000;

struct Answer {
  AXError error = kAXErrorSuccess;
  Value value;  // null: no value
};
Answer fail(AXError code) { return {code, {}}; }

// Owns one GObject reference.
struct Unref {
  void operator()(gpointer p) const {
    if (p) g_object_unref(p);
  }
};
template <typename T>
using Ref = std::unique_ptr<T, Unref>;

struct GFree {
  void operator()(gpointer p) const { g_free(p); }
};
using GString = std::unique_ptr<gchar, GFree>;

const AtspiElement* atspiElement(const ElementRef& e) { return dynamic_cast<const AtspiElement*>(e.get()); }

std::string pathOf(AtspiAccessible* object) { return object && object->parent.path ? object->parent.path : ""; }

bool isRoot(AtspiAccessible* object) {
  return object && object->parent.path && std::strcmp(object->parent.path, kRootPath) == 0;
}

// One message to the application owning `object`, `f` making exactly one libatspi call (two
// would share one bound and one GError): refused at once while that application is held as
// frozen or when the read's time is up; a failure is classified by Session::outcome.
// `error` keeps the first failure of a sequence of calls.
class Caller {
 public:
  explicit Caller(AtspiAccessible* object) : object_(object) {
    if (object && object->parent.app && object->parent.app->bus_name) busName_ = object->parent.app->bus_name;
  }
  template <typename F>
  bool run(F&& f) {
    if (!busName_.empty() && Session::frozen(busName_)) return failed(kAXErrorCannotComplete);
    if (Session::nextCallLimit() == std::chrono::milliseconds::zero()) return failed(kAXErrorCannotComplete);
    GError* error = nullptr;
    const auto start = Clock::now();
    f(&error);
    const AXError code = Session::outcome(object_, error, Clock::now() - start);
    if (error) g_error_free(error);
    Session::settle();
    return code == kAXErrorSuccess ? true : failed(code);
  }
  AXError error = kAXErrorSuccess;

 private:
  bool failed(AXError code) {
    if (error == kAXErrorSuccess) error = code;
    return false;
  }
  AtspiAccessible* object_;
  std::string busName_;
};

ElementRef wrap(AtspiAccessible* object);

std::optional<int32_t> processOf(AtspiAccessible* object) {
  GError* error = nullptr;
  const guint pid = atspi_accessible_get_process_id(object, &error);
  Session::settle();
  if (error) {
    g_error_free(error);
    return std::nullopt;
  }
  return static_cast<int32_t>(pid);
}

// One of `object`'s interfaces, or null when it has none (libatspi asks the application
// which interfaces an object implements when it does not know them yet).
template <typename T>
Ref<T> interfaceOf(AtspiAccessible* object, T* (*lookup)(AtspiAccessible*)) {
  Ref<T> found(lookup(object));
  Session::settle();
  return found;
}

ElementRef wrap(AtspiAccessible* object) {
  if (!object) return nullptr;
  if (isRoot(object)) {
    auto pid = processOf(object);
    g_object_unref(object);
    return pid ? std::make_shared<AtspiElement>(AtspiElement::Kind::Application, *pid) : nullptr;
  }
  return std::make_shared<AtspiElement>(object);
}

// ---- the tree ----------------------------------------------------------------------------

std::optional<std::vector<Ref<AtspiAccessible>>> childrenOf(AtspiAccessible* object, Caller& caller) {
  gint count = 0;
  if (!caller.run([&](GError** e) { count = atspi_accessible_get_child_count(object, e); })) return std::nullopt;
  std::vector<Ref<AtspiAccessible>> children;
  for (gint i = 0; i < std::min(count, kChildLimit); ++i) {
    AtspiAccessible* child = nullptr;
    // A failed call may still hand back what it made; ours to release either way.
    if (!caller.run([&](GError** e) { child = atspi_accessible_get_child_at_index(object, i, e); })) {
      if (child) g_object_unref(child);
      return std::nullopt;
    }
    if (!child) continue;
    Session::meet(child);
    children.emplace_back(child);
  }
  return children;
}

Ref<AtspiStateSet> statesOf(AtspiAccessible* object, Caller& caller) {
  AtspiStateSet* states = nullptr;
  caller.run([&](GError**) { states = atspi_accessible_get_state_set(object); });
  return Ref<AtspiStateSet>(states);
}

bool hasState(AtspiAccessible* object, AtspiStateType state, Caller& caller) {
  auto states = statesOf(object, caller);
  return states && atspi_state_set_contains(states.get(), state);
}

// The registered application whose process is `pid`.
Ref<AtspiAccessible> applicationOf(int32_t pid) {
  Ref<AtspiAccessible> desktop(Session::desktop());
  if (!desktop) return nullptr;
  Caller caller(nullptr);
  auto apps = childrenOf(desktop.get(), caller);
  if (!apps) return nullptr;
  for (auto& app : *apps)
    if (processOf(app.get()) == pid) return std::move(app);
  return nullptr;
}

// The application's active window (the one holding the keyboard focus).
Ref<AtspiAccessible> activeWindow(AtspiAccessible* app, Caller& caller) {
  auto windows = childrenOf(app, caller);
  if (!windows) return nullptr;
  for (auto& window : *windows)
    if (hasState(window.get(), ATSPI_STATE_ACTIVE, caller)) return std::move(window);
  return nullptr;
}

// The application that has the active window: the X11 active window's process first.
struct FocusedApp {
  Ref<AtspiAccessible> app, window;
  AXError windowError = kAXErrorSuccess;  // why the active application named no window
};
FocusedApp focusedApplication(AXError* error) {
  Ref<AtspiAccessible> desktop(Session::desktop());
  Caller registry(nullptr);
  auto apps = desktop ? childrenOf(desktop.get(), registry) : std::nullopt;
  if (!apps) {
    *error = kAXErrorCannotComplete;
    return {};
  }
  // A Wayland session has no X11 active window to ask (XWayland's names no native window).
  const std::optional<int32_t> frontPid =
      session::isWayland() ? std::nullopt : platform::linuxdesk::workspace::frontmostProcess();
  std::stable_partition(apps->begin(), apps->end(),
                        [&](const Ref<AtspiAccessible>& a) { return frontPid && processOf(a.get()) == frontPid; });
  AXError frontError = kAXErrorSuccess;
  for (auto& app : *apps) {
    Caller caller(app.get());
    if (auto window = activeWindow(app.get(), caller)) return {std::move(app), std::move(window)};
    if (&app == &apps->front()) frontError = caller.error;
  }
  // An application the window manager calls active but whose windows say nothing (or that
  // did not answer: then its focused element cannot be read, rather than there being none).
  if (frontPid && !apps->empty() && processOf(apps->front().get()) == frontPid)
    return {std::move(apps->front()), nullptr, frontError == kAXErrorCannotComplete ? frontError : kAXErrorNoValue};
  *error = kAXErrorNoValue;
  return {};
}

// The element of `window` with the focused state; null when none has it.
Ref<AtspiAccessible> focusedIn(AtspiAccessible* window, Caller& caller) {
  if (Ref<AtspiCollection> collection = interfaceOf(window, atspi_accessible_get_collection_iface)) {
    Ref<AtspiStateSet> states(atspi_state_set_new(nullptr));
    atspi_state_set_add(states.get(), ATSPI_STATE_FOCUSED);
    Ref<AtspiMatchRule> rule(atspi_match_rule_new(states.get(), ATSPI_Collection_MATCH_ALL, nullptr,
                                                  ATSPI_Collection_MATCH_ALL, nullptr, ATSPI_Collection_MATCH_ALL,
                                                  nullptr, ATSPI_Collection_MATCH_ALL, FALSE));
    GArray* matches = nullptr;
    if (caller.run([&](GError** e) {
          matches = atspi_collection_get_matches(collection.get(), rule.get(), ATSPI_Collection_SORT_ORDER_CANONICAL,
                                                 1, TRUE, e);
        })) {
      Ref<AtspiAccessible> found;
      if (matches) {
        for (guint i = 0; i < matches->len; ++i) {
          auto* match = g_array_index(matches, AtspiAccessible*, i);
          Session::meet(match);
          if (!found && match) found.reset(match);
          else if (match) g_object_unref(match);
        }
        g_array_free(matches, TRUE);
      }
      return found;
    }
    if (caller.error == kAXErrorCannotComplete || caller.error == kAXErrorInvalidUIElement) return nullptr;
    caller.error = kAXErrorSuccess;  // no Collection after all: search
  }
  struct Pending {
    Ref<AtspiAccessible> object;
    int depth;
  };
  std::vector<Pending> stack;
  stack.push_back({Ref<AtspiAccessible>(static_cast<AtspiAccessible*>(g_object_ref(window))), 0});
  // An application's tree may loop (a parent among its own children): each element is
  // searched once.
  std::unordered_set<std::string> seen;
  for (int visited = 0; !stack.empty() && visited < kSearchLimit;) {
    Pending next = std::move(stack.back());
    stack.pop_back();
    if (!seen.insert(pathOf(next.object.get())).second) continue;
    ++visited;
    auto states = statesOf(next.object.get(), caller);
    if (caller.error != kAXErrorSuccess) return nullptr;
    if (states && atspi_state_set_contains(states.get(), ATSPI_STATE_FOCUSED)) return std::move(next.object);
    // Lists that manage their descendants create them on demand: never walk those.
    if (next.depth >= kSearchDepth || (states && atspi_state_set_contains(states.get(), ATSPI_STATE_MANAGES_DESCENDANTS)))
      continue;
    auto children = childrenOf(next.object.get(), caller);
    if (!children) return nullptr;
    for (auto it = children->rbegin(); it != children->rend(); ++it) stack.push_back({std::move(*it), next.depth + 1});
  }
  return nullptr;
}

Answer focusedElementOf(AtspiAccessible* app, AtspiAccessible* knownWindow) {
  Caller caller(app);
  Ref<AtspiAccessible> window(knownWindow ? static_cast<AtspiAccessible*>(g_object_ref(knownWindow)) : nullptr);
  if (!window) window = activeWindow(app, caller);
  if (!window) return fail(caller.error ? caller.error : kAXErrorNoValue);
  Ref<AtspiAccessible> focused = focusedIn(window.get(), caller);
  if (!focused) return fail(caller.error ? caller.error : kAXErrorNoValue);
  return {kAXErrorSuccess, wrap(focused.release())};
}

// ---- text ---------------------------------------------------------------------------------

// What the text offsets of `object`'s application count, from the toolkit it names
// (docs/linux.md, "Toolkit quirks"). libatspi keeps the name and version for the
// application's lifetime, so they are asked once per application; a toolkit that does not
// answer counts code points, as AT-SPI says. Its own calls: a failure here never becomes the
// error of the read that asked.
OffsetUnits offsetUnitsOf(AtspiAccessible* object) {
  Caller caller(object);
  AtspiApplication* app = object->parent.app;
  AtspiAccessible* root = app && app->root ? app->root : object;
  gchar* name = nullptr;
  if (!caller.run([&](GError** e) { name = atspi_accessible_get_toolkit_name(root, e); }) || !name) {
    g_free(name);
    return OffsetUnits::CodePoints;
  }
  const std::string toolkit = name;
  g_free(name);
  if (toolkit == "Gecko") return OffsetUnits::PaddedUtf16;
  if (toolkit != "Qt") return OffsetUnits::CodePoints;
  gchar* version = nullptr;
  caller.run([&](GError** e) { version = atspi_accessible_get_toolkit_version(root, e); });
  const bool qt5 = version && std::strncmp(version, "5.", 2) == 0;
  g_free(version);
  return qt5 ? OffsetUnits::Utf16 : OffsetUnits::CodePoints;
}

// The text of an element with the text interface (a toolkit's padding stripped), its
// selection in UTF-16 units, and what its application's offsets count.
struct TextState {
  std::string value;
  int64_t location = 0, length = 0;  // UTF-16 units
  OffsetUnits units = OffsetUnits::CodePoints;
};

std::optional<TextState> readText(AtspiAccessible* object, Caller& caller) {
  Ref<AtspiText> text = interfaceOf(object, atspi_accessible_get_text_iface);
  if (!text) return std::nullopt;
  TextState state;
  gchar* raw = nullptr;
  const bool read = caller.run([&](GError** e) { raw = atspi_text_get_text(text.get(), 0, -1, e); });
  state.value = raw ? raw : "";
  g_free(raw);
  if (!read) return std::nullopt;
  state.units = offsetUnitsOf(object);
  if (state.units == OffsetUnits::PaddedUtf16) state.value = stripAstralPadding(state.value);
  gint caret = 0, selections = 0;
  if (!caller.run([&](GError** e) { caret = atspi_text_get_caret_offset(text.get(), e); })) return std::nullopt;
  if (!caller.run([&](GError** e) { selections = atspi_text_get_n_selections(text.get(), e); })) return std::nullopt;
  // An application that lies (a negative or out-of-range offset) is clamped to the text.
  int64_t start = std::max<int64_t>(caret, 0), end = start;
  if (selections > 0) {
    AtspiRange* range = nullptr;
    if (!caller.run([&](GError** e) { range = atspi_text_get_selection(text.get(), 0, e); })) {
      g_free(range);
      return std::nullopt;
    }
    if (range) {
      start = std::max<int64_t>(std::min(range->start_offset, range->end_offset), 0);
      end = std::max<int64_t>(std::max(range->start_offset, range->end_offset), 0);
      g_free(range);
    }
  }
  const int64_t from = utf16FromNative(state.value, start, state.units);
  const int64_t to = utf16FromNative(state.value, end, state.units);
  state.location = from;
  state.length = to - from;
  return state;
}

std::string utf16Slice(const std::string& text, int64_t location, int64_t length) {
  const std::size_t from = byteOfCodePoint(text, codePointsFromUtf16(text, location, false));
  const std::size_t to = byteOfCodePoint(text, codePointsFromUtf16(text, location + length, true));
  return to > from ? text.substr(from, to - from) : std::string();
}

// ---- one node's attributes -----------------------------------------------------------------

// The reads of one element for one call of the interface: what several attributes share
// (role, states, text) is asked once.
class NodeView {
 public:
  explicit NodeView(AtspiAccessible* object) : object_(object), caller_(object) {}

  AXError error() const { return caller_.error; }
  Caller& caller() { return caller_; }

  std::optional<AtspiRole> role() {
    if (!role_) {
      AtspiRole r = ATSPI_ROLE_INVALID;
      if (!caller_.run([&](GError** e) { r = atspi_accessible_get_role(object_, e); })) return std::nullopt;
      role_ = r;
    }
    return role_;
  }
  bool state(AtspiStateType s) {
    if (!states_) states_ = statesOf(object_, caller_);
    return states_ && atspi_state_set_contains(states_.get(), s);
  }
  std::optional<TextState>* text() {
    if (!textRead_) {
      text_ = readText(object_, caller_);
      textRead_ = true;
    }
    return &text_;
  }
  std::optional<std::string> name() {
    return stringCall([&](GError** e) { return atspi_accessible_get_name(object_, e); });
  }
  std::optional<std::string> description() {
    return stringCall([&](GError** e) { return atspi_accessible_get_description(object_, e); });
  }
  std::optional<std::string> attribute(const char* key) {
    if (!attributesRead_) {
      GHashTable* table = nullptr;
      caller_.run([&](GError** e) { table = atspi_accessible_get_attributes(object_, e); });
      if (table) {
        GHashTableIter it;
        gpointer k, v;
        g_hash_table_iter_init(&it, table);
        while (g_hash_table_iter_next(&it, &k, &v))
          attributes_.emplace_back(static_cast<const char*>(k), v ? static_cast<const char*>(v) : "");
        g_hash_table_unref(table);
      }
      attributesRead_ = true;
    }
    for (const auto& [k, v] : attributes_)
      if (k == key) return v;
    return std::nullopt;
  }
  AtspiAccessible* object() const { return object_; }

  // A string read; nothing when it fails.
  template <typename F>
  std::optional<std::string> stringCall(F&& f) {
    gchar* raw = nullptr;
    // libatspi may hand back a string (an empty one) together with the error: ours to free.
    const bool ok = caller_.run([&](GError** e) { raw = f(e); });
    std::string out = raw ? raw : "";
    g_free(raw);
    if (!ok) return std::nullopt;
    return out;
  }

 private:
  AtspiAccessible* object_;
  Caller caller_;
  std::optional<AtspiRole> role_;
  Ref<AtspiStateSet> states_;
  std::optional<TextState> text_;
  bool textRead_ = false;
  std::vector<std::pair<std::string, std::string>> attributes_;
  bool attributesRead_ = false;
};

// A string that may be empty: an empty string is no value.
Answer nonEmpty(NodeView& n, std::optional<std::string> s) {
  if (!s) return fail(n.error() ? n.error() : kAXErrorFailure);
  if (s->empty()) return {};
  return {kAXErrorSuccess, std::move(*s)};
}

Answer readNode(NodeView& n, std::string_view name);

bool isWindowRole(AtspiRole r) { return r == ATSPI_ROLE_FRAME || r == ATSPI_ROLE_WINDOW || r == ATSPI_ROLE_DIALOG; }

// A toolkit gives a window's extents with or without the window manager's frame and
// client-side shadows; the window list gives the X window's own geometry. A window's
// position and size come from the window list wherever the X server has the window (the
// window of the same process with the same title, the nearest to the toolkit's extents
// when several), so the two agree as they do on the real platform.
void windowListBounds(NodeView& n, AtspiRect* rect) {
  auto pid = processOf(n.object());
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
  rect->x = static_cast<gint>(best->x);
  rect->y = static_cast<gint>(best->y);
  rect->width = static_cast<gint>(best->width);
  rect->height = static_cast<gint>(best->height);
}

// Roles whose text stays whole: a label's is its own value, a field's is read through the
// value path.
bool keepsItsText(AtspiRole r) {
  switch (r) {
    case ATSPI_ROLE_LABEL:
    case ATSPI_ROLE_STATIC:
    case ATSPI_ROLE_ENTRY:
    case ATSPI_ROLE_TEXT:
    case ATSPI_ROLE_PASSWORD_TEXT:
    case ATSPI_ROLE_SPIN_BUTTON:
    case ATSPI_ROLE_TERMINAL:
    case ATSPI_ROLE_EDITBAR: return true;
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
Array childrenWithRuns(NodeView& n, std::vector<Ref<AtspiAccessible>> children) {
  Array items;
  auto plain = [&] {
    for (auto& child : children)
      if (ElementRef e = wrap(child.release())) items.emplace_back(std::move(e));
    return std::move(items);
  };
  Ref<AtspiText> iface = interfaceOf(n.object(), atspi_accessible_get_text_iface);
  if (!iface) return plain();
  // The text first: most elements of a browser's own window have none, and then the role
  // and the states need not be asked.
  auto text = n.stringCall([&](GError** e) { return atspi_text_get_text(iface.get(), 0, -1, e); });
  if (!text || text->empty()) return plain();
  std::size_t objects = 0;
  for (std::size_t at = text->find(kEmbeddedObject); at != std::string::npos;
       at = text->find(kEmbeddedObject, at + kEmbeddedObject.size()))
    ++objects;
  if (objects != children.size()) return plain();
  auto role = n.role();
  if (!role || keepsItsText(*role) || n.state(ATSPI_STATE_EDITABLE)) return plain();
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
    if (ElementRef e = wrap(children[child++].release())) items.emplace_back(std::move(e));
    offset += 1;
    from = at + kEmbeddedObject.size();
  }
  return items;
}

// A run of text (see childrenWithRuns), read through `owner`, the element holding it. Its
// value is the run as read with the owner's children; its bounds are the owner's extents
// of the run's range as the toolkit gives them (an empty one for a run not laid out).
Answer readRun(const AtspiElement::Run& run, NodeView& owner, std::string_view name) {
  if (name == "AXRole") return {kAXErrorSuccess, std::string("AXStaticText")};
  if (name == "AXRoleDescription") return {kAXErrorSuccess, std::string("text")};
  if (name == "AXValue") return {kAXErrorSuccess, run.text};
  if (name == "AXNumberOfCharacters") return {kAXErrorSuccess, utf16FromCodePoints(run.text, INT64_MAX)};
  if (name == "AXParent") return {kAXErrorSuccess, wrap(static_cast<AtspiAccessible*>(g_object_ref(owner.object())))};
  if (name == "AXChildren") return {kAXErrorSuccess, Array{}};
  if (name == "AXFocused" || name == "AXSelected") return {kAXErrorSuccess, false};
  if (name == "AXEnabled" || name == "AXWindow" || name == "AXTopLevelUIElement") return readNode(owner, name);
  if (name == "AXPosition" || name == "AXSize") {
    Ref<AtspiText> text = interfaceOf(owner.object(), atspi_accessible_get_text_iface);
    if (!text) return fail(kAXErrorNoValue);
    AtspiRect* rect = nullptr;
    if (!owner.caller().run([&](GError** e) {
          rect = atspi_text_get_range_extents(text.get(), run.start, run.end, ATSPI_COORD_TYPE_SCREEN, e);
        })) {
      g_free(rect);
      return fail(owner.error());
    }
    if (!rect) return fail(kAXErrorNoValue);
    Answer a{kAXErrorSuccess, name == "AXPosition" ? Value(Point{double(rect->x), double(rect->y)})
                                                   : Value(Size{double(rect->width), double(rect->height)})};
    g_free(rect);
    return a;
  }
  return fail(kAXErrorAttributeUnsupported);
}

Answer readNode(NodeView& n, std::string_view name) {
  // Text markers are never offered (see copyParameterizedAttributeValue): answered without
  // asking the application, as the input state asks for the selection's marker range first.
  if (name.find("TextMarker") != std::string_view::npos) return fail(kAXErrorAttributeUnsupported);
  auto role = n.role();
  if (!role) return fail(n.error());
  if (name == "AXRole") return {kAXErrorSuccess, roleString(*role, n.state(ATSPI_STATE_MULTI_LINE))};
  if (name == "AXSubrole") {
    if (auto sub = subroleString(*role)) return {kAXErrorSuccess, *sub};
    return fail(kAXErrorAttributeUnsupported);
  }
  if (name == "AXRoleDescription") {
    GString text(atspi_role_get_name(*role));
    return {kAXErrorSuccess, std::string(text ? text.get() : "")};
  }
  if (name == "AXTitle") return nonEmpty(n, n.name());
  if (name == "AXDescription") return nonEmpty(n, n.description());
  if (name == "AXIdentifier")
    return nonEmpty(n, n.stringCall([&](GError** e) { return atspi_accessible_get_accessible_id(n.object(), e); }));
  if (name == "AXEnabled") return {kAXErrorSuccess, n.state(ATSPI_STATE_ENABLED) || n.state(ATSPI_STATE_SENSITIVE)};
  if (name == "AXFocused")
    return {kAXErrorSuccess, isWindowRole(*role) ? n.state(ATSPI_STATE_ACTIVE) : n.state(ATSPI_STATE_FOCUSED)};
  if (name == "AXSelected") return {kAXErrorSuccess, n.state(ATSPI_STATE_SELECTED)};
  if (name == "AXMain" && isWindowRole(*role)) return {kAXErrorSuccess, n.state(ATSPI_STATE_ACTIVE)};
  if (name == "AXParent") {
    AtspiAccessible* parent = nullptr;
    if (!n.caller().run([&](GError** e) { parent = atspi_accessible_get_parent(n.object(), e); })) {
      if (parent) g_object_unref(parent);
      return fail(n.error());
    }
    if (!parent) return fail(kAXErrorNoValue);
    return {kAXErrorSuccess, wrap(parent)};
  }
  if (name == "AXChildren") {
    auto children = childrenOf(n.object(), n.caller());
    if (!children) return fail(n.error());
    return {kAXErrorSuccess, childrenWithRuns(n, std::move(*children))};
  }
  if ((name == "AXWindow" || name == "AXTopLevelUIElement") && !isWindowRole(*role)) {
    // Climb to the ancestor whose parent is the application; a parent chain that loops
    // back has no window.
    Ref<AtspiAccessible> current(static_cast<AtspiAccessible*>(g_object_ref(n.object())));
    std::unordered_set<std::string> climbed{pathOf(current.get())};
    for (int i = 0; i < kAncestorLimit; ++i) {
      AtspiAccessible* parent = nullptr;
      if (!n.caller().run([&](GError** e) { parent = atspi_accessible_get_parent(current.get(), e); })) {
        if (parent) g_object_unref(parent);
        return fail(n.error());
      }
      if (!parent) return fail(kAXErrorNoValue);
      Session::meet(parent);
      if (isRoot(parent)) {
        g_object_unref(parent);
        return {kAXErrorSuccess, wrap(current.release())};
      }
      current.reset(parent);
      if (!climbed.insert(pathOf(current.get())).second) return fail(kAXErrorNoValue);
    }
    return fail(kAXErrorNoValue);
  }
  if (name == "AXPosition" || name == "AXSize") {
    Ref<AtspiComponent> component = interfaceOf(n.object(), atspi_accessible_get_component_iface);
    if (!component) return fail(kAXErrorAttributeUnsupported);
    AtspiRect* rect = nullptr;
    if (!n.caller().run([&](GError** e) { rect = atspi_component_get_extents(component.get(), ATSPI_COORD_TYPE_SCREEN, e); })) {
      g_free(rect);
      return fail(n.error());
    }
    if (!rect) return fail(kAXErrorNoValue);
    if (isWindowRole(*role)) windowListBounds(n, rect);
    Answer a{kAXErrorSuccess, name == "AXPosition" ? Value(Point{double(rect->x), double(rect->y)})
                                                   : Value(Size{double(rect->width), double(rect->height)})};
    g_free(rect);
    return a;
  }
  if (name == "AXPlaceholderValue") {
    auto placeholder = n.attribute("placeholder-text");
    return placeholder ? Answer{kAXErrorSuccess, *placeholder} : fail(kAXErrorAttributeUnsupported);
  }
  if (name == "AXDOMIdentifier") {
    auto id = n.attribute("id");
    return id ? Answer{kAXErrorSuccess, *id} : fail(kAXErrorAttributeUnsupported);
  }
  if (name == "AXDOMClassList") {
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
  }
  if (name == "AXURL") {
    Ref<AtspiDocument> document = interfaceOf(n.object(), atspi_accessible_get_document_iface);
    if (!document) return fail(kAXErrorAttributeUnsupported);
    auto url = n.stringCall([&](GError** e) {
      return atspi_document_get_document_attribute_value(document.get(), const_cast<gchar*>("DocURL"), e);
    });
    if (!url) return fail(n.error());
    if (url->empty()) return {};
    return {kAXErrorSuccess, Url{*url}};
  }
  // Text.
  const bool textual = name == "AXValue" || name == "AXSelectedTextRange" || name == "AXSelectedText" ||
                       name == "AXNumberOfCharacters" || name == "AXVisibleCharacterRange";
  if (textual) {
    auto* text = n.text();
    if (*text) {
      const TextState& t = **text;
      if (name == "AXValue") return {kAXErrorSuccess, t.value};
      if (name == "AXSelectedTextRange") return {kAXErrorSuccess, Range{t.location, t.length}};
      if (name == "AXSelectedText") return {kAXErrorSuccess, utf16Slice(t.value, t.location, t.length)};
      const auto units = utf16FromCodePoints(t.value, INT64_MAX);
      if (name == "AXNumberOfCharacters") return {kAXErrorSuccess, units};
      return {kAXErrorSuccess, Range{0, units}};
    }
    if (n.error()) return fail(n.error());
    if (name == "AXValue") {
      if (Ref<AtspiValue> value = interfaceOf(n.object(), atspi_accessible_get_value_iface)) {
        double current = 0;
        if (!n.caller().run([&](GError** e) { current = atspi_value_get_current_value(value.get(), e); }))
          return fail(n.error());
        return {kAXErrorSuccess, current};
      }
      if (*role == ATSPI_ROLE_LABEL || *role == ATSPI_ROLE_STATIC) return nonEmpty(n, n.name());
    }
    return fail(kAXErrorAttributeUnsupported);
  }
  return fail(kAXErrorAttributeUnsupported);
}

std::vector<std::string> nodeNames(NodeView& n) {
  std::vector<std::string> names{"AXRole",   "AXRoleDescription", "AXTitle",    "AXDescription", "AXIdentifier",
                                 "AXEnabled", "AXFocused",         "AXSelected", "AXParent",      "AXChildren"};
  auto role = n.role();
  if (!role) return names;
  if (subroleString(*role)) names.emplace_back("AXSubrole");
  if (isWindowRole(*role)) names.emplace_back("AXMain");
  else names.insert(names.end(), {"AXWindow", "AXTopLevelUIElement"});
  if (Ref<AtspiComponent> c = interfaceOf(n.object(), atspi_accessible_get_component_iface))
    names.insert(names.end(), {"AXPosition", "AXSize"});
  if (Ref<AtspiText> t = interfaceOf(n.object(), atspi_accessible_get_text_iface))
    names.insert(names.end(),
                 {"AXValue", "AXSelectedTextRange", "AXSelectedText", "AXNumberOfCharacters", "AXVisibleCharacterRange"});
  else if (Ref<AtspiValue> v = interfaceOf(n.object(), atspi_accessible_get_value_iface)) names.emplace_back("AXValue");
  else if (*role == ATSPI_ROLE_LABEL || *role == ATSPI_ROLE_STATIC) names.emplace_back("AXValue");
  if (Ref<AtspiDocument> d = interfaceOf(n.object(), atspi_accessible_get_document_iface)) names.emplace_back("AXURL");
  for (const char* key : {"placeholder-text", "id", "class"}) {
    if (!n.attribute(key)) continue;
    names.emplace_back(std::strcmp(key, "id") == 0      ? "AXDOMIdentifier"
                       : std::strcmp(key, "class") == 0 ? "AXDOMClassList"
                                                        : "AXPlaceholderValue");
  }
  std::sort(names.begin(), names.end());
  return names;
}

// ---- applications and the system-wide element -----------------------------------------------

Answer readApplication(int32_t pid, std::string_view name) {
  Ref<AtspiAccessible> app = applicationOf(pid);
  if (!app) return fail(kAXErrorCannotComplete);  // no such process answers
  if (name == "AXRole") return {kAXErrorSuccess, std::string("AXApplication")};
  Caller caller(app.get());
  if (name == "AXTitle") {
    NodeView view(app.get());
    return nonEmpty(view, view.name());
  }
  if (name == "AXChildren" || name == "AXWindows") {
    auto windows = childrenOf(app.get(), caller);
    if (!windows) return fail(caller.error);
    Array items;
    for (auto& w : *windows)
      if (ElementRef e = wrap(w.release())) items.emplace_back(std::move(e));
    return {kAXErrorSuccess, std::move(items)};
  }
  if (name == "AXFocusedWindow" || name == "AXMainWindow" || name == "AXFrontmost") {
    Ref<AtspiAccessible> window = activeWindow(app.get(), caller);
    if (name == "AXFrontmost") return caller.error ? fail(caller.error) : Answer{kAXErrorSuccess, window != nullptr};
    if (!window && name == "AXMainWindow" && !caller.error) {
      // Without an active window, the first window the application shows.
      if (auto windows = childrenOf(app.get(), caller))
        for (auto& w : *windows)
          if (hasState(w.get(), ATSPI_STATE_SHOWING, caller)) {
            window = std::move(w);
            break;
          }
    }
    if (!window) return fail(caller.error ? caller.error : kAXErrorNoValue);
    return {kAXErrorSuccess, wrap(window.release())};
  }
  if (name == "AXFocusedUIElement") return focusedElementOf(app.get(), nullptr);
  return fail(kAXErrorAttributeUnsupported);
}

Answer readSystemWide(std::string_view name) {
  if (name == "AXRole") return {kAXErrorSuccess, std::string("AXSystemWide")};
  if (name != "AXFocusedApplication" && name != "AXFocusedUIElement") return fail(kAXErrorAttributeUnsupported);
  AXError error = kAXErrorSuccess;
  FocusedApp focused = focusedApplication(&error);
  if (!focused.app) return fail(error);
  if (name == "AXFocusedApplication") return {kAXErrorSuccess, wrap(focused.app.release())};
  if (!focused.window) return fail(focused.windowError);
  return focusedElementOf(focused.app.get(), focused.window.get());
}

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

Answer read(const AtspiElement& e, std::string_view name, NodeView* view) {
  switch (e.kind()) {
    case AtspiElement::Kind::SystemWide: return readSystemWide(name);
    case AtspiElement::Kind::Application: return readApplication(e.pid(), name);
    case AtspiElement::Kind::Node: return readNode(*view, name);
    case AtspiElement::Kind::TextRun: return readRun(e.run(), *view, name);
  }
  return fail(kAXErrorFailure);
}

}  // namespace

// ---- the interface ---------------------------------------------------------------------------

ElementRef createSystemWide() { return std::make_shared<AtspiElement>(AtspiElement::Kind::SystemWide, 0); }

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
    case AtspiElement::Kind::Node: return x->busName() == y->busName() && x->path() == y->path();
    case AtspiElement::Kind::TextRun:
      return x->run().index == y->run().index && x->busName() == y->busName() && x->path() == y->path();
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
    auto process = processOf(node.object());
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
    Answer answer = read(e, attribute, &view);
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
      Answer answer = read(e, name, &view);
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
    switch (e.kind()) {
      case AtspiElement::Kind::SystemWide: *names = {"AXFocusedApplication", "AXFocusedUIElement", "AXRole"}; break;
      case AtspiElement::Kind::Application:
        if (!applicationOf(e.pid())) return kAXErrorCannotComplete;
        *names = {"AXChildren", "AXFocusedUIElement", "AXFocusedWindow", "AXFrontmost", "AXMainWindow",
                  "AXRole",     "AXTitle",            "AXWindows"};
        break;
      case AtspiElement::Kind::TextRun:
        *names = {"AXChildren", "AXEnabled", "AXFocused", "AXNumberOfCharacters", "AXParent", "AXPosition",
                  "AXRole", "AXRoleDescription", "AXSelected", "AXSize", "AXTopLevelUIElement", "AXValue", "AXWindow"};
        break;
      case AtspiElement::Kind::Node: {
        NodeView view(e.object());
        *names = nodeNames(view);
        if (view.error() == kAXErrorInvalidUIElement || view.error() == kAXErrorCannotComplete) {
          names->clear();
          return view.error();
        }
        break;
      }
    }
    return kAXErrorSuccess;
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
    AtspiAccessible* object = e.object();
    if (attribute == "AXFocused") {
      const bool* focus = value.get<bool>();
      if (!focus) return kAXErrorIllegalArgument;
      Ref<AtspiComponent> component = interfaceOf(object, atspi_accessible_get_component_iface);
      if (!component || !*focus) return kAXErrorAttributeUnsupported;
      gboolean done = FALSE;
      if (!caller.run([&](GError** err) { done = atspi_component_grab_focus(component.get(), err); })) return caller.error;
      return done ? kAXErrorSuccess : kAXErrorCannotComplete;
    }
    if (attribute == "AXSelectedTextRange") {
      const Range* r = value.get<Range>();
      if (!r || r->location < 0 || r->length < 0) return kAXErrorIllegalArgument;
      auto text = readText(object, caller);
      if (!text) return caller.error ? caller.error : kAXErrorAttributeUnsupported;
      Ref<AtspiText> iface = interfaceOf(object, atspi_accessible_get_text_iface);
      // A range covers every code point it touches; a caret inside a surrogate pair stays a
      // caret, before the pair.
      const gint from = static_cast<gint>(nativeFromUtf16(text->value, r->location, false, text->units));
      const gint to =
          r->length > 0
              ? static_cast<gint>(nativeFromUtf16(text->value, utf16RangeEnd(r->location, r->length), true, text->units))
              : from;
      gboolean done = FALSE;
      if (to > from) {
        gint selections = 0;
        if (!caller.run([&](GError** err) { selections = atspi_text_get_n_selections(iface.get(), err); }))
          return caller.error;
        if (!caller.run([&](GError** err) {
              done = selections > 0 ? atspi_text_set_selection(iface.get(), 0, from, to, err)
                                    : atspi_text_add_selection(iface.get(), from, to, err);
            }))
          return caller.error;
      } else if (!caller.run([&](GError** err) { done = atspi_text_set_caret_offset(iface.get(), from, err); })) {
        return caller.error;
      }
      return done ? kAXErrorSuccess : kAXErrorCannotComplete;
    }
    if (attribute == "AXValue" || attribute == "AXSelectedText") {
      const std::string* s = value.get<std::string>();
      if (!s) return kAXErrorIllegalArgument;
      Ref<AtspiEditableText> editable = interfaceOf(object, atspi_accessible_get_editable_text_iface);
      if (!editable) return kAXErrorAttributeUnsupported;
      gboolean done = FALSE;
      bool ok = false;
      if (attribute == "AXValue") {
        ok = caller.run([&](GError** err) { done = atspi_editable_text_set_text_contents(editable.get(), s->c_str(), err); });
      } else {
        auto text = readText(object, caller);
        if (!text) return caller.error ? caller.error : kAXErrorAttributeUnsupported;
        const gint from = static_cast<gint>(nativeFromUtf16(text->value, text->location, false, text->units));
        const gint to =
            static_cast<gint>(nativeFromUtf16(text->value, text->location + text->length, true, text->units));
        if (to > from) {
          if (!caller.run([&](GError** err) { done = atspi_editable_text_delete_text(editable.get(), from, to, err); }))
            return caller.error;
          if (!done) return kAXErrorCannotComplete;
        }
        // The length is the text's bytes, as AT-SPI says; Qt 5 takes it as UTF-16 units
        // (and pads a longer one with NUL characters).
        const auto length =
            static_cast<gint>(text->units == OffsetUnits::Utf16 ? utf16FromCodePoints(*s, INT64_MAX) : s->size());
        ok = caller.run(
            [&](GError** err) { done = atspi_editable_text_insert_text(editable.get(), from, s->c_str(), length, err); });
      }
      if (!ok) return caller.error;
      return done ? kAXErrorSuccess : kAXErrorCannotComplete;
    }
    return kAXErrorAttributeUnsupported;
  });
}

}  // namespace platform::linuxdesk::ax
