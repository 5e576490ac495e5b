// The simulated desktop's applications and their accessibility trees: the state behind
// the accessibility interface, the running applications of the workspace and the focused
// application's reactions to keys. One world at a time, replaced whole by a scenario.
#pragma once

#include "text_state.h"

#include <platform/accessibility.h>
#include <platform/workspace.h>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace platform::sim {

// A reference to an element of the world. Holds no pointer into the world, only the
// world's generation and an index, so it stays safe after the world is replaced.
class SimElement final : public ax::Element {
 public:
  enum class Kind { SystemWide, Application, Node };
  SimElement(Kind kind, uint64_t generation, int index, int32_t pid)
      : kind(kind), generation(generation), index(index), pid(pid) {}
  const Kind kind;
  const uint64_t generation;  // Node only
  const int index;            // Node only
  const int32_t pid;          // Application (and the owner of a Node)
};

// A position in one text element's text (web-style text).
class SimTextMarker final : public ax::TextMarker {
 public:
  SimTextMarker(uint64_t generation, int node, int64_t offset) : generation(generation), node(node), offset(offset) {}
  const uint64_t generation;
  const int node;
  const int64_t offset;  // UTF-16 units
};

using AttributeMap = std::map<std::string, ax::Value, std::less<>>;
using ErrorMap = std::map<std::string, ax::AXError, std::less<>>;

// One element: an application's root, a window, or a node of a window's tree.
struct Node {
  enum class Kind { Application, Window, Element };
  Kind kind = Kind::Element;
  std::string id;
  int32_t pid = 0;
  int window = -1;       // its window's node (itself for a window; -1 for an application)
  int treeParent = -1;   // where it is defined; -1 under an application: the application
  std::optional<int> parentOverride;
  std::vector<int> children;
  AttributeMap attributes;  // shorthands, explicit attributes and values set since
  ErrorMap failing;
  std::optional<ax::AXError> multipleReadError;
  std::optional<ax::AXError> namesError;
  std::set<std::string, std::less<>> settable;
  ErrorMap setErrors;
  std::optional<TextState> text;
  bool textMarkers = false;
  bool backwardSelection = false;
  bool editable = false;
  std::optional<uint32_t> windowNumber;
};

// A running application of the world.
struct App {
  workspace::RunningApplication info;  // isActive is derived from the frontmost pid
  int root = -1;                       // its application node
  std::vector<int> windows;
  int focusedWindow = -1;
  int mainWindow = -1;
  int focusedElement = -1;
  std::optional<double> callCost;
  // When a paste fetches the pasteboard: after this many platform seconds, never when unset
  // (an application that reads late, or not at all).
  std::optional<double> pasteReadDelay = 0.0;
};

struct World {
  uint64_t generation = 0;
  std::vector<Node> nodes;
  std::map<std::string, int, std::less<>> ids;
  std::vector<App> apps;
  std::optional<int32_t> frontmost;
  std::optional<int32_t> focusedApplication;  // accessibility focus when it differs from the frontmost
  double callCost = 0;
  bool sleepForCost = false;

  App* app(int32_t pid);
  const App* app(int32_t pid) const;
  const App* frontmostApp() const { return frontmost ? app(*frontmost) : nullptr; }
  // The element of the frontmost application that has keyboard focus, or null.
  Node* focusedNode();
  workspace::RunningApplication runningApplication(const App& app) const;
  // Adds a running application without windows (a launch); returns it.
  App& addApplication(workspace::RunningApplication info);
  ax::ElementRef handle(int node) const;
  ax::ElementRef applicationHandle(int32_t pid) const;
};

// The world and its lock. `with` runs `body` under the lock; never call out to other
// services or user code from inside it.
class WorldHolder {
 public:
  static WorldHolder& shared();
  template <typename F>
  auto with(F&& body) {
    std::lock_guard lock(mutex_);
    return body(*world_);
  }
  // Replaces the world; the old one is destroyed outside the lock.
  void replace(std::unique_ptr<World> world);
  static uint64_t nextGeneration();

 private:
  WorldHolder();
  std::mutex mutex_;
  std::unique_ptr<World> world_;
};

// Builds a world from the scenario's "applications", "frontmost" and "accessibility"
// sections (absent ones give the defaults). Throws std::invalid_argument with a readable
// reason for a bad scenario.
std::unique_ptr<World> buildWorld(const nlohmann::json& scenario);

// Typed attribute value from its scenario form; element references by id through `ids`.
// Throws std::invalid_argument naming `path`.
ax::Value valueFromJson(const nlohmann::json& json, const std::string& path, const World& world);

// Accessibility calls answered since the desktop was loaded.
void resetAccessibilityCallCount();

}  // namespace platform::sim
