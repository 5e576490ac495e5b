/*
 * Builds a simulated desktop from scenario JSON and keeps the one shared copy behind a lock.
 * Applications and elements live in two vectors and refer to each other by index, with -1 for
 * none, so growing a vector breaks pointers but not links. Building takes two passes: the first
 * creates the nodes and parks every reference made by id, the second fills those in once all ids
 * exist. The frontmost and accessibility sections come after that, because they check their pids
 * against the finished application list. Element handles carry the world's generation, which is
 * therefore set before anything is built.
 */
#include "ax_world.h"

#include "scenario_reader.h"

#include <atomic>
#include <cstdint>
#include <limits>

namespace platform::sim {

using nlohmann::json;
namespace r = reader;

// ---- World ------------------------------------------------------------------------------

App* World::app(int32_t pid) {
  // The pointer leads into `apps`, so it is good only until an application is added, which may
  // move the vector.
  for (auto& a : apps)
    if (a.info.processIdentifier == pid) return &a;
  return nullptr;
}

const App* World::app(int32_t pid) const {
  for (const auto& a : apps)
    if (a.info.processIdentifier == pid) return &a;
  return nullptr;
}

// Keyboard focus follows `frontmost`, not `focusedApplication`. Null covers three cases: nothing
// frontmost, a frontmost pid without an application, and an application with no focused element
// (-1). The pointer must not be kept across anything that adds nodes.
Node* World::focusedNode() {
  const App* a = frontmostApp();
  if (!a || a->focusedElement < 0) return nullptr;
  return &nodes[a->focusedElement];
}

// Works on a copy and computes `isActive` at the time of the call, so changing `frontmost` is
// enough to switch the active application; no stored flag has to be kept in step.
workspace::RunningApplication World::runningApplication(const App& a) const {
  workspace::RunningApplication info = a.info;
  info.isActive = frontmost && *frontmost == a.info.processIdentifier;
  return info;
}

// The new application gets a root node but no windows and no focus. The returned reference points
// into `apps` and lasts only until the next application is added.
App& World::addApplication(workspace::RunningApplication info) {
  Node root;
  root.kind = Node::Kind::Application;
  root.pid = info.processIdentifier;
  root.attributes["AXRole"] = std::string("AXApplication");
  if (info.localizedName) root.attributes["AXTitle"] = *info.localizedName;
  App app;
  app.info = std::move(info);
  app.info.isActive = false;
  // Taken before the push, when the size equals the index the root is about to get: with 12 nodes
  // present, the root becomes node 12.
  app.root = static_cast<int>(nodes.size());
  nodes.push_back(std::move(root));
  apps.push_back(std::move(app));
  return apps.back();
}

// An application's root becomes a handle that knows only its pid, so it is not bound to one world.
// Windows and elements are bound by generation and index. `node` must be a valid index, as it is
// not checked.
ax::ElementRef World::handle(int node) const {
  const Node& n = nodes[node];
  if (n.kind == Node::Kind::Application) return applicationHandle(n.pid);
  return std::make_shared<SimElement>(SimElement::Kind::Node, generation, node, n.pid);
}

ax::ElementRef World::applicationHandle(int32_t pid) const {
  // Generation 0 and index -1 mean nothing for this kind. Real worlds are numbered from 1, so 0
  // does not match one of them.
  return std::make_shared<SimElement>(SimElement::Kind::Application, 0, -1, pid);
}

// ---- WorldHolder ------------------------------------------------------------------------

WorldHolder::WorldHolder() : world_(std::make_unique<World>()) { world_->generation = nextGeneration(); }

WorldHolder& WorldHolder::shared() {
  static auto* holder = new WorldHolder;  // never destroyed: calls may come during exit
  return *holder;
}

void WorldHolder::replace(std::unique_ptr<World> world) {
  {
    // A `with` body already running finishes on the old world, and later ones see the new world.
    // The mutex is not recursive, so `replace` must not be called from inside a `with` body.
    std::lock_guard lock(mutex_);
    world_.swap(world);
  }
  // `world` now holds the old one, destroyed here outside the lock.
}

uint64_t WorldHolder::nextGeneration() {
  // `fetch_add` returns the value before the addition, so the first world gets 1 and the next 2.
  // Being atomic, it needs no lock and gives no number twice, even when worlds are built on
  // several threads.
  static std::atomic<uint64_t> next{1};
  return next.fetch_add(1);
}

// ---- typed values -----------------------------------------------------------------------

namespace {

// `shape` only words the error message. Each number is read under its own indexed path, so a
// failure points at the wrong coordinate rather than at the whole pair.
std::pair<double, double> pair(const json& v, const std::string& path, const char* shape) {
  if (!v.is_array() || v.size() != 2) r::fail(path, std::string("expected ") + shape);
  return {r::asNumber(v[0], r::index(path, 0)), r::asNumber(v[1], r::index(path, 1))};
}

// Any nonzero 32-bit number passes, negative ones included, and is cast without checking that the
// enum names it.
ax::AXError errorCode(const json& v, const std::string& path) {
  const auto code = r::asInteger(v, path, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max());
  if (code == 0) r::fail(path, "0 is success, not an error code");
  return static_cast<ax::AXError>(code);
}

}  // namespace

// Plain JSON maps to the matching value type, and an object with a single key picks a type that
// JSON cannot express. `world.ids` must already be complete, since an element id that is not found
// there is an error.
ax::Value valueFromJson(const json& v, const std::string& path, const World& world) {
  if (v.is_null()) return {};
  if (v.is_string()) return v.get<std::string>();
  if (v.is_boolean()) return v.get<bool>();
  // Tested before the float case, so 3 becomes an integer while 3.0 becomes a floating-point
  // value. The "real" form below lets a scenario write 3 and still take the number path.
  if (v.is_number_integer()) return r::asInteger(v, path, std::numeric_limits<int64_t>::min(),
                                                 std::numeric_limits<int64_t>::max());
  if (v.is_number_float()) return r::asNumber(v, path);
  if (v.is_array()) {
    // Items go through the same conversion, so an array can mix forms, as in [1, {"element":
    // "ok"}], and the path in an error names the item.
    ax::Array items;
    for (std::size_t i = 0; i < v.size(); ++i) items.push_back(valueFromJson(v[i], r::index(path, i), world));
    return items;
  }
  if (!v.is_object() || v.size() != 1) {
    r::fail(path, "expected a string, number, boolean, array, null or one of {\"real\"}, {\"url\"}, {\"point\"}, "
                  "{\"size\"}, {\"range\"}, {\"error\"}, {\"element\"}");
  }
  // The size check above leaves exactly one member, so the first is the only one and its key names
  // the type.
  const auto member = v.begin();
  const std::string kind = member.key();
  const json& inner = member.value();
  const std::string at = r::join(path, kind);
  if (kind == "real") return r::asNumber(inner, at);
  if (kind == "url") return ax::Url{r::asString(inner, at)};
  if (kind == "point") {
    auto [x, y] = pair(inner, at, "[x, y]");
    return ax::Point{x, y};
  }
  if (kind == "size") {
    auto [w, h] = pair(inner, at, "[width, height]");
    return ax::Size{w, h};
  }
  if (kind == "range") {
    // Does not use `pair`, which goes through double and would lose precision on integers beyond
    // 2^53. Unlike an element's "selection", the numbers are not checked against any text and may
    // be negative.
    if (!inner.is_array() || inner.size() != 2) r::fail(at, "expected [location, length]");
    constexpr auto lo = std::numeric_limits<int64_t>::min(), hi = std::numeric_limits<int64_t>::max();
    return ax::Range{r::asInteger(inner[0], r::index(at, 0), lo, hi), r::asInteger(inner[1], r::index(at, 1), lo, hi)};
  }
  if (kind == "error") return ax::AXValueError{errorCode(inner, at)};
  if (kind == "element") {
    // Application roots never enter `ids`, so only windows and elements can be named here.
    const std::string id = r::asString(inner, at);
    auto it = world.ids.find(id);
    if (it == world.ids.end()) r::fail(at, "no element with id \"" + id + "\"");
    return world.handle(it->second);
  }
  r::fail(path, "unknown value kind \"" + kind + "\"");
}

// ---- building a world from a scenario ---------------------------------------------------

namespace {

// Windows start at depth 0, so depths 0 to 200 are accepted and 201 fails. This bounds the
// recursion in `element()`.
constexpr int kMaxElementDepth = 200;

// Supplies only the default for "editable"; an explicit value in the scenario overrides it.
bool isEditableRole(const std::string& role) {
  return role == "AXTextField" || role == "AXTextArea" || role == "AXSearchField" || role == "AXComboBox";
}

// Fills a World it does not own while keeping pointers into the scenario JSON, so both must
// outlive it. The pending lists are not emptied after use, so `applications()` is meant to run
// once per builder.
class WorldBuilder {
 public:
  explicit WorldBuilder(World& world) : w_(world) {}

  void applications(const json& list) {
    r::requireArray(list, "applications");
    for (std::size_t i = 0; i < list.size(); ++i) application(list[i], r::index("applications", i));
    // Runs after every explicit id is registered, so generated ids give way to them, and before
    // `resolve()`, so references can also reach generated ids.
    assignAutomaticIds();
    resolve();
  }

  void frontmost(const json& scenario) {
    // The range fits the cast to `int32_t`. When the key is absent, `frontmost` stays unset and no
    // application receives keys.
    auto pid = r::optionalInteger(scenario, "frontmost", "", 1, std::numeric_limits<int32_t>::max());
    if (pid && !w_.app(static_cast<int32_t>(*pid)))
      r::fail("frontmost", "no application with pid " + std::to_string(*pid));
    if (pid) w_.frontmost = static_cast<int32_t>(*pid);
  }

  void accessibility(const json& section) {
    const std::string path = "accessibility";
    r::requireObject(section, path, {"callCost", "costMode", "focusedApplication"});
    w_.callCost = r::number(section, "callCost", path, 0);
    if (w_.callCost < 0) r::fail(r::join(path, "callCost"), "must not be negative");
    if (auto it = section.find("costMode"); it != section.end()) {
      const std::string mode = r::asString(*it, r::join(path, "costMode"));
      if (mode != "advance" && mode != "sleep") r::fail(r::join(path, "costMode"), "expected \"advance\" or \"sleep\"");
      w_.sleepForCost = mode == "sleep";
    }
    // Stored apart from `frontmost`: setting it does not change which application gets typed text,
    // since `focusedNode()` does not look at it.
    if (auto pid = r::optionalInteger(section, "focusedApplication", path, 1, std::numeric_limits<int32_t>::max())) {
      if (!w_.app(static_cast<int32_t>(*pid)))
        r::fail(r::join(path, "focusedApplication"), "no application with pid " + std::to_string(*pid));
      w_.focusedApplication = static_cast<int32_t>(*pid);
    }
  }

 private:
  // Serves both "ref" children and "parent" overrides. `slot` is the position in the node's
  // `children` to fill in; for a parent it is 0 and not read.
  struct PendingRef {
    int node;
    std::size_t slot;
    std::string id;
    std::string path;
  };
  // `element` points at the "attributes" object inside the scenario, not at a copy, so the JSON
  // must stay alive and unchanged until `resolve()` has run.
  struct PendingNode {
    int node;
    const json* element;
    std::string path;
  };

  void application(const json& a, const std::string& path) {
    r::requireObject(a, path,
                     {"pid", "name", "bundleId", "bundlePath", "executablePath", "isHidden", "isTerminated",
                      "activationPolicy", "windows", "focusedWindow", "mainWindow", "focusedElement", "attributes",
                      "failingAttributes", "multipleReadError", "namesError", "settable", "setErrors", "callCost",
                      "pasteReadDelay"});
    App app;
    auto& info = app.info;
    if (!a.contains("pid")) r::fail(path, "missing \"pid\"");
    info.processIdentifier =
        static_cast<int32_t>(r::integer(a, "pid", path, 0, 1, std::numeric_limits<int32_t>::max()));
    // Done before this application is appended, so it can only find an earlier one.
    if (w_.app(info.processIdentifier))
      r::fail(r::join(path, "pid"), "duplicate pid " + std::to_string(info.processIdentifier));
    info.localizedName = r::optionalString(a, "name", path);
    info.bundleIdentifier = r::optionalString(a, "bundleId", path);
    info.bundlePath = r::optionalString(a, "bundlePath", path);
    info.executablePath = r::optionalString(a, "executablePath", path);
    info.isHidden = r::boolean(a, "isHidden", path, false);
    info.isTerminated = r::boolean(a, "isTerminated", path, false);
    info.activationPolicy = static_cast<int>(r::integer(a, "activationPolicy", path, 0, 0, 2));
    if (a.contains("callCost")) {
      app.callCost = r::number(a, "callCost", path, 0);
      if (*app.callCost < 0) r::fail(r::join(path, "callCost"), "must not be negative");
    }
    // Three cases: a missing key keeps the default of 0, which pastes at once; null clears the
    // delay, so the application never reads the pasteboard; 0.5 makes Command-V read it half a
    // second later.
    if (auto delay = a.find("pasteReadDelay"); delay != a.end()) {
      if (delay->is_null()) {
        app.pasteReadDelay.reset();
      } else {
        app.pasteReadDelay = r::number(a, "pasteReadDelay", path, 0);
        if (*app.pasteReadDelay < 0) r::fail(r::join(path, "pasteReadDelay"), "must not be negative");
      }
    }

    const int32_t pid = info.processIdentifier;
    Node root;
    root.kind = Node::Kind::Application;
    root.pid = pid;
    root.attributes["AXRole"] = std::string("AXApplication");
    // Only a starting value: an "AXTitle" under "attributes" replaces it in `resolve()`.
    if (info.localizedName) root.attributes["AXTitle"] = *info.localizedName;
    app.root = static_cast<int>(w_.nodes.size());
    w_.nodes.push_back(std::move(root));
    commonProperties(app.root, a, path);

    const std::size_t appIndex = w_.apps.size();
    // `app` is moved from here, so the code below reaches the application through `appIndex`.
    w_.apps.push_back(std::move(app));
    if (auto it = a.find("windows"); it != a.end()) {
      const std::string at = r::join(path, "windows");
      r::requireArray(*it, at);
      for (std::size_t i = 0; i < it->size(); ++i) {
        // Building a window can reallocate `nodes`, so its index is kept in a local before the
        // vectors are indexed again. The tree parent is -1 because a window sits directly under
        // its application.
        const int window = element((*it)[i], r::index(at, i), pid, -1, Node::Kind::Window, 0);
        w_.apps[appIndex].windows.push_back(window);
        w_.nodes[w_.apps[appIndex].root].children.push_back(window);
      }
    }
    // The ids are only recorded here, because the element may have no registered id yet;
    // `resolve()` checks them. The keys are string literals, so storing the bare pointers is fine.
    for (const char* key : {"focusedWindow", "mainWindow", "focusedElement"}) {
      if (auto id = r::optionalString(a, key, path)) {
        pendingAppIds_.push_back({appIndex, key, *id, r::join(path, key)});
      }
    }
  }

  // Keys an application element shares with every other element.
  void commonProperties(int node, const json& e, const std::string& path) {
    // Values are not converted yet, since one may name an element that is read later.
    if (auto it = e.find("attributes"); it != e.end()) {
      if (!it->is_object()) r::fail(r::join(path, "attributes"), "expected an object");
      pendingNodes_.push_back({node, &*it, r::join(path, "attributes")});
    }
    // This reference holds to the end of the function because nothing below adds a node.
    Node& n = w_.nodes[node];
    if (auto it = e.find("failingAttributes"); it != e.end()) n.failing = errorMap(*it, r::join(path, "failingAttributes"));
    if (auto it = e.find("setErrors"); it != e.end()) n.setErrors = errorMap(*it, r::join(path, "setErrors"));
    if (auto it = e.find("multipleReadError"); it != e.end())
      n.multipleReadError = errorCode(*it, r::join(path, "multipleReadError"));
    if (auto it = e.find("namesError"); it != e.end()) n.namesError = errorCode(*it, r::join(path, "namesError"));
    if (auto it = e.find("settable"); it != e.end()) {
      const std::string at = r::join(path, "settable");
      r::requireArray(*it, at);
      for (std::size_t i = 0; i < it->size(); ++i) n.settable.insert(r::asString((*it)[i], r::index(at, i)));
    }
  }

  static ErrorMap errorMap(const json& object, const std::string& path) {
    if (!object.is_object()) r::fail(path, "expected an object of attribute names to error codes");
    ErrorMap map;
    for (const auto& [name, code] : object.items()) map[name] = errorCode(code, r::join(path, name));
    return map;
  }

  // Adds the node before its children, so a parent's index is lower than those of the children
  // defined inside it. Recursion can reallocate `nodes`, so the code goes back through `index`
  // instead of holding a reference across child calls. Returns the new node's index.
  int element(const json& e, const std::string& path, int32_t pid, int treeParent, Node::Kind kind, int depth) {
    if (depth > kMaxElementDepth) r::fail(path, "elements nested too deeply");
    r::requireObject(e, path,
                     {"id", "role", "subrole", "title", "description", "identifier", "help", "placeholder", "value",
                      "selection", "textMarkers", "backwardSelection", "editable", "position", "size", "attributes",
                      "failingAttributes", "multipleReadError", "namesError", "settable", "setErrors", "children",
                      "parent", "windowNumber"});
    const int index = static_cast<int>(w_.nodes.size());
    {
      Node n;
      n.kind = kind;
      n.pid = pid;
      n.treeParent = treeParent;
      // A window is its own window; any other node inherits its parent's, so `treeParent` must be
      // valid for non-windows. The condition also keeps a window's -1 from being used as an index.
      n.window = kind == Node::Kind::Window ? index : w_.nodes[treeParent].window;
      w_.nodes.push_back(std::move(n));
    }
    if (auto id = r::optionalString(e, "id", path)) {
      if (id->empty()) r::fail(r::join(path, "id"), "must not be empty");
      // `emplace` leaves the existing entry alone and reports false for a duplicate. Ids share one
      // space across all applications, so two applications cannot both use "ok".
      if (!w_.ids.emplace(*id, index).second) r::fail(r::join(path, "id"), "duplicate id \"" + *id + "\"");
      w_.nodes[index].id = *id;
    }
    static const std::pair<const char*, const char*> kShorthands[] = {
        {"role", "AXRole"},       {"subrole", "AXSubrole"}, {"title", "AXTitle"},
        {"description", "AXDescription"}, {"identifier", "AXIdentifier"}, {"help", "AXHelp"},
        {"placeholder", "AXPlaceholderValue"}};
    {
      // The block ends this reference's life before the children are built, as they may move the
      // vector.
      Node& n = w_.nodes[index];
      for (auto [key, attribute] : kShorthands)
        if (auto text = r::optionalString(e, key, path)) n.attributes[attribute] = *text;
      if (kind == Node::Kind::Window && !n.attributes.count("AXRole")) n.attributes["AXRole"] = std::string("AXWindow");
      if (auto it = e.find("position"); it != e.end()) {
        auto [x, y] = pair(*it, r::join(path, "position"), "[x, y]");
        n.attributes["AXPosition"] = ax::Point{x, y};
      }
      if (auto it = e.find("size"); it != e.end()) {
        auto [wd, h] = pair(*it, r::join(path, "size"), "[width, height]");
        n.attributes["AXSize"] = ax::Size{wd, h};
      }
      if (auto number = r::optionalInteger(e, "windowNumber", path, 0, std::numeric_limits<uint32_t>::max())) {
        if (kind != Node::Kind::Window) r::fail(r::join(path, "windowNumber"), "only windows have a window number");
        n.windowNumber = static_cast<uint32_t>(*number);
      }
      // Must come after the role shorthand and the window default, because it reads "AXRole" to
      // choose the default for `editable`. A role given only under "attributes" arrives later and
      // does not affect that choice.
      textProperties(n, e, path);
      if (auto it = e.find("parent"); it != e.end())
        pendingParents_.push_back({index, 0, r::asString(*it, r::join(path, "parent")), r::join(path, "parent")});
    }
    commonProperties(index, e, path);

    if (auto it = e.find("children"); it != e.end()) {
      const std::string at = r::join(path, "children");
      r::requireArray(*it, at);
      for (std::size_t i = 0; i < it->size(); ++i) {
        const json& child = (*it)[i];
        const std::string childPath = r::index(at, i);
        // A "ref" child lists an element defined elsewhere, possibly further on. The -1 pushed
        // below holds its place: as the second child it records slot 1, and `resolve()` writes the
        // real index there, so the order of children is kept. The referenced element keeps its own
        // tree parent.
        if (child.is_object() && child.contains("ref")) {
          r::requireObject(child, childPath, {"ref"});
          pendingRefs_.push_back({index, w_.nodes[index].children.size(), r::string(child, "ref", childPath),
                                  r::join(childPath, "ref")});
          w_.nodes[index].children.push_back(-1);
        } else {
          // The index goes into a local first: the call may reallocate `nodes`, so a reference to
          // `w_.nodes[index]` must be formed only after it returns.
          const int c = element(child, childPath, pid, index, Node::Kind::Element, depth + 1);
          w_.nodes[index].children.push_back(c);
        }
      }
    }
    return index;
  }

  // A string "value" is what makes a node a text element. Without one, `n.text` stays empty and
  // the keys that depend on text are rejected rather than ignored.
  void textProperties(Node& n, const json& e, const std::string& path) {
    const auto value = e.find("value");
    if (value != e.end() && !value->is_string())
      r::fail(r::join(path, "value"), "expected a string (give other values in \"attributes\" as \"AXValue\")");
    if (value == e.end()) {
      for (const char* key : {"selection", "textMarkers", "backwardSelection", "editable"})
        if (e.contains(key)) r::fail(r::join(path, key), "only a text element (one with a string \"value\") has this");
      return;
    }
    TextState text;
    text.setValue(value->get<std::string>());
    if (auto it = e.find("selection"); it != e.end()) {
      const std::string at = r::join(path, "selection");
      if (!it->is_array() || it->size() != 2) r::fail(at, "expected [location, length]");
      const int64_t total = text.length();
      const int64_t location = r::asInteger((*it)[0], r::index(at, 0), 0, total);
      // The upper bound keeps the selection inside the text: for "hello" the total is 5, so a
      // location of 2 allows lengths 0 to 3, and a location of 5 allows only 0, a caret at the
      // end.
      const int64_t length = r::asInteger((*it)[1], r::index(at, 1), 0, total - location);
      text.select(location, length);
    }
    n.text = std::move(text);
    n.textMarkers = r::boolean(e, "textMarkers", path, false);
    n.backwardSelection = r::boolean(e, "backwardSelection", path, false);
    if (n.backwardSelection && !n.textMarkers)
      r::fail(r::join(path, "backwardSelection"), "only elements with \"textMarkers\" report a selection direction");
    const auto role = n.attributes.find("AXRole");
    const bool editableRole = role != n.attributes.end() && role->second.is<std::string>() &&
                              isEditableRole(*role->second.get<std::string>());
    n.editable = r::boolean(e, "editable", path, editableRole);
  }

  // Gives every window and element an id made from its node index. Application roots are skipped
  // but still counted, so the first application's first window, node 1, becomes "e1". If the
  // scenario already uses "e1", underscores are added until the id is free, giving "e1_".
  void assignAutomaticIds() {
    for (std::size_t i = 0; i < w_.nodes.size(); ++i) {
      Node& n = w_.nodes[i];
      if (n.kind == Node::Kind::Application || !n.id.empty()) continue;
      std::string id = "e" + std::to_string(i);
      while (w_.ids.count(id)) id += "_";
      n.id = id;
      w_.ids.emplace(id, static_cast<int>(i));
    }
  }

  int lookup(const std::string& id, const std::string& path) {
    auto it = w_.ids.find(id);
    if (it == w_.ids.end()) r::fail(path, "no element with id \"" + id + "\"");
    return it->second;
  }

  void resolve() {
    for (const auto& ref : pendingRefs_) w_.nodes[ref.node].children[ref.slot] = lookup(ref.id, ref.path);
    for (const auto& p : pendingParents_) w_.nodes[p.node].parentOverride = lookup(p.id, p.path);
    for (const auto& p : pendingAppIds_) {
      App& app = w_.apps[p.app];
      const int node = lookup(p.id, p.path);
      // Ids are global, so a lookup may succeed on another application's element; comparing pids
      // rejects that.
      if (w_.nodes[node].pid != app.info.processIdentifier)
        r::fail(p.path, "\"" + p.id + "\" is not an element of this application");
      // The conversion to `std::string` makes this compare the text; two `const char*` would
      // compare addresses.
      if (p.field != std::string("focusedElement") && w_.nodes[node].kind != Node::Kind::Window)
        r::fail(p.path, "\"" + p.id + "\" is not one of this application's windows");
      if (p.field == std::string("focusedWindow")) app.focusedWindow = node;
      else if (p.field == std::string("mainWindow")) app.mainWindow = node;
      else app.focusedElement = node;
    }
    // Attribute values last: they may name any element.
    for (const auto& p : pendingNodes_) {
      for (const auto& [name, value] : p.element->items()) {
        // Overwrites what the shorthands stored, so explicit attributes win: "title": "A" together
        // with "AXTitle": "B" ends as "B".
        w_.nodes[p.node].attributes[name] = valueFromJson(value, r::join(p.path, name), w_);
      }
    }
  }

  // Holds an index rather than a pointer, because `apps` keeps growing while later applications
  // are read.
  struct PendingAppId {
    std::size_t app;
    const char* field;
    std::string id;
    std::string path;
  };

  World& w_;
  std::vector<PendingRef> pendingRefs_;
  std::vector<PendingRef> pendingParents_;
  std::vector<PendingAppId> pendingAppIds_;
  std::vector<PendingNode> pendingNodes_;
};

}  // namespace

// Works on a world of its own, so a bad scenario throws without touching the shared one, and the
// `unique_ptr` frees the half-built world.
std::unique_ptr<World> buildWorld(const json& scenario) {
  auto world = std::make_unique<World>();
  world->generation = WorldHolder::nextGeneration();
  WorldBuilder builder(*world);
  // Without this section the world has no applications, and any pid given in the later sections
  // then fails its check.
  if (auto it = scenario.find("applications"); it != scenario.end()) builder.applications(*it);
  builder.frontmost(scenario);
  if (auto it = scenario.find("accessibility"); it != scenario.end()) builder.accessibility(*it);
  return world;
}

}  // namespace platform::sim
