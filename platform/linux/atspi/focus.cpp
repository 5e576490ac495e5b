// The focus search (see focus.h).
#include "focus.h"

#include "session/session.h"
#include "x11/workspace.h"

#include <algorithm>
#include <unordered_set>

namespace platform::linuxdesk::ax {

using namespace platform::ax;

namespace {

// The bounded search for the focused element where Collection is missing.
constexpr int kSearchLimit = 5000;
constexpr int kSearchDepth = 64;

// AT-SPI's Collection match types and sort order.
constexpr int32_t kMatchAll = 1;
constexpr uint32_t kSortCanonical = 1;

// GetMatches' rule: every element whose states include focused (a state set's two words,
// no attributes, no roles in the role set's four words, no interfaces, not inverted).
GVariant* focusedRule() {
  StateSet focused;
  const auto bit = static_cast<uint32_t>(State::Focused);
  focused.words[bit / 32] |= 1u << (bit % 32);
  GVariantBuilder states, attributes, roles, interfaces;
  g_variant_builder_init(&states, G_VARIANT_TYPE("ai"));
  for (uint32_t word : focused.words) g_variant_builder_add(&states, "i", static_cast<int32_t>(word));
  g_variant_builder_init(&attributes, G_VARIANT_TYPE("a{ss}"));
  g_variant_builder_init(&roles, G_VARIANT_TYPE("ai"));
  for (int i = 0; i < 4; ++i) g_variant_builder_add(&roles, "i", 0);
  g_variant_builder_init(&interfaces, G_VARIANT_TYPE("as"));
  return g_variant_new("((aiia{ss}iaiiasib)uib)", &states, kMatchAll, &attributes, kMatchAll, &roles, kMatchAll,
                       &interfaces, kMatchAll, FALSE, kSortCanonical, 1, TRUE);
}

// The element of `window` with the focused state; null when none has it.
Object focusedIn(const Object& window, Caller& caller) {
  const uint32_t interfaces = interfacesOf(window, caller);
  if (caller.error != kAXErrorSuccess) return {};
  if (interfaces & kCollectionInterface) {
    VariantPtr reply =
        caller.call(window, "org.a11y.atspi.Collection", "GetMatches", focusedRule(), G_VARIANT_TYPE("(a(so))"));
    if (reply) {
      VariantPtr matches(g_variant_get_child_value(reply.get(), 0));
      for (std::size_t i = 0; i < g_variant_n_children(matches.get()); ++i) {
        VariantPtr match(g_variant_get_child_value(matches.get(), i));
        Object found = objectFrom(match.get());
        if (!found.null()) return found;
      }
      return {};
    }
    if (caller.error == kAXErrorCannotComplete || caller.error == kAXErrorInvalidUIElement) return {};
    caller.error = kAXErrorSuccess;  // no Collection after all: search
  }
  struct Pending {
    Object object;
    int depth;
  };
  std::vector<Pending> stack{{window, 0}};
  // An application's tree may loop (a parent among its own children): each element is
  // searched once.
  std::unordered_set<std::string> seen;
  for (int visited = 0; !stack.empty() && visited < kSearchLimit;) {
    Pending next = std::move(stack.back());
    stack.pop_back();
    if (!seen.insert(next.object.path).second) continue;
    ++visited;
    const StateSet states = statesOf(next.object, caller);
    if (caller.error != kAXErrorSuccess) return {};
    if (states.has(State::Focused)) return next.object;
    // Lists that manage their descendants create them on demand: never walk those.
    if (next.depth >= kSearchDepth || states.has(State::ManagesDescendants)) continue;
    auto children = childrenOf(next.object, caller);
    if (!children) return {};
    for (auto it = children->rbegin(); it != children->rend(); ++it) stack.push_back({std::move(*it), next.depth + 1});
  }
  return {};
}

}  // namespace

Object applicationOf(int32_t pid) {
  Caller caller(std::string{});
  auto apps = childrenOf(desktopObject(), caller);
  if (!apps) return {};
  for (auto& app : *apps)
    if (processOf(app.bus) == pid) return app;
  return {};
}

Object activeWindow(const Object& app, Caller& caller) {
  auto windows = childrenOf(app, caller);
  if (!windows) return {};
  for (auto& window : *windows)
    if (hasState(window, State::Active, caller)) return window;
  return {};
}

FocusedApp focusedApplication(AXError* error) {
  Caller registry(std::string{});
  auto apps = childrenOf(desktopObject(), registry);
  if (!apps) {
    *error = kAXErrorCannotComplete;
    return {};
  }
  // A Wayland session has no X11 active window to ask (XWayland's names no native window).
  const std::optional<int32_t> frontPid =
      session::isWayland() ? std::nullopt : platform::linuxdesk::workspace::frontmostProcess();
  auto isFront = [&](const Object& a) { return frontPid && processOf(a.bus) == frontPid; };
  std::stable_partition(apps->begin(), apps->end(), isFront);
  AXError frontError = kAXErrorSuccess;
  for (auto& app : *apps) {
    Caller caller(app);
    Object window = activeWindow(app, caller);
    if (!window.null()) return {app, window};
    if (&app == &apps->front()) frontError = caller.error;
  }
  // An application the window manager calls active but whose windows say nothing (or that
  // did not answer: then its focused element cannot be read, rather than there being none).
  if (!apps->empty() && isFront(apps->front()))
    return {apps->front(), {}, frontError == kAXErrorCannotComplete ? frontError : kAXErrorNoValue};
  *error = kAXErrorNoValue;
  return {};
}

Answer focusedElementOf(const Object& app, const Object& knownWindow) {
  Caller caller(app);
  Object window = knownWindow.null() ? activeWindow(app, caller) : knownWindow;
  if (window.null()) return fail(caller.error ? caller.error : kAXErrorNoValue);
  Object focused = focusedIn(window, caller);
  if (focused.null()) return fail(caller.error ? caller.error : kAXErrorNoValue);
  return {kAXErrorSuccess, wrap(focused)};
}

std::optional<int32_t> focusedProcess() {
  std::lock_guard<std::recursive_mutex> guard(Session::lock());
  if (!Session::ready()) return std::nullopt;
  Session::Read read;
  AXError error = kAXErrorSuccess;
  const FocusedApp app = focusedApplication(&error);
  if (app.app.null() || read.expired()) return std::nullopt;
  return processOf(app.app.bus);
}

}  // namespace platform::linuxdesk::ax
