// The shared workspace of the simulated desktop: running applications (kept with their
// accessibility trees in the world), installed applications that can be found and
// launched, the on-screen window list and this process's own identity.
#include <platform/workspace.h>

#include "ax_world.h"
#include "scenario_reader.h"
#include "sim_internal.h"

#include <algorithm>
#include <limits>
#include <mutex>

#include <unistd.h>

namespace platform::simulated::workspace {

using namespace platform::workspace;

namespace {

namespace r = sim::reader;
using sim::World;
using sim::WorldHolder;

// An application the workspace can find and launch.
struct Installed {
  std::string name;
  // An entry without a bundle identifier is never matched by identifier, but it can still be found
  // by name and launched by path.
  std::optional<std::string> bundleId;
  std::string path;
  // When set, a launch at this path fails with this text and the world stays as it was.
  std::optional<std::string> launchError;
  std::optional<int32_t> pid;  // the process identifier a launch gets
};

// The scenario replaces this as a whole under stateMutex, and the queries work on copies of it, so
// one query never mixes values of two scenarios.
struct State {
  std::optional<std::string> hostBundleId;
  std::optional<int32_t> hostPid;
  std::vector<Installed> installed;
  bool explicitWindows = false;  // false: the list follows the applications' windows
  // Read only when explicitWindows is true; empty then means the scenario gave null, and the query
  // returns no list at all rather than an empty one.
  std::optional<std::vector<WindowInfo>> windows;
};

// Never destroyed: global-queue work may still ask during exit.
std::mutex& stateMutex() {
  static auto* m = new std::mutex;
  return *m;
}
State& state() {
  static auto* s = new State;
  return *s;
}

// The scenario call comes before the lock because applying a scenario takes the same non-recursive
// mutex. Returning a copy lets callers search it, and then enter the world, without holding this
// lock.
State copyState() {
  sim::ensureScenarioFromEnvironment();
  std::lock_guard lock(stateMutex());
  return state();
}

// Trailing slashes go first, so "/Applications/Notes.app/" gives "Notes.app" and not an empty
// string. The root "/" keeps its slash in the loop and then yields an empty name.
std::string baseName(const std::string& path) {
  std::string p = path;
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  auto slash = p.rfind('/');
  return slash == std::string::npos ? p : p.substr(slash + 1);
}

// "Notes.app" becomes "Notes"; the bare name ".app" is kept, since stripping it would leave
// nothing. The comparison is case-sensitive.
std::string withoutAppSuffix(std::string name) {
  if (name.size() > 4 && name.compare(name.size() - 4, 4, ".app") == 0) name.resize(name.size() - 4);
  return name;
}

// Normal form for comparing paths: "/A.app" and "/A.app//" become equal, and "/" stays "/". It
// works on the text alone, so links and ".." are not resolved.
std::string samePath(std::string p) {
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  return p;
}

// The window list as the window server derives it from the applications' windows:
// the frontmost application's first, hidden applications' not at all.
std::vector<WindowInfo> derivedWindows(const World& w) {
  std::vector<const sim::App*> order;
  // The frontmost application is added here and skipped by address in the loop below, so it is not
  // listed twice. The others keep the world's order.
  if (const sim::App* front = w.frontmostApp()) order.push_back(front);
  for (const auto& a : w.apps)
    if (&a != w.frontmostApp()) order.push_back(&a);
  std::vector<WindowInfo> list;
  for (const sim::App* a : order) {
    if (a->info.isHidden || a->info.isTerminated) continue;
    // An application's windows are indexes into the world's node table, not nodes of their own.
    for (int index : a->windows) {
      const sim::Node& n = w.nodes[index];
      if (!n.windowNumber) continue;
      WindowInfo info;
      info.ownerPID = a->info.processIdentifier;
      info.windowNumber = *n.windowNumber;
      // A missing attribute, or one holding another type, leaves the fields at their WindowInfo
      // defaults; the window is still listed. Size and title below work the same way.
      if (auto it = n.attributes.find("AXPosition"); it != n.attributes.end()) {
        if (auto* p = it->second.get<ax::Point>()) info.x = p->x, info.y = p->y;
      }
      if (auto it = n.attributes.find("AXSize"); it != n.attributes.end()) {
        if (auto* s = it->second.get<ax::Size>()) info.width = s->width, info.height = s->height;
      }
      info.ownerName = a->info.localizedName;
      if (auto it = n.attributes.find("AXTitle"); it != n.attributes.end()) {
        if (auto* t = it->second.get<std::string>()) info.name = *t;
      }
      list.push_back(std::move(info));
    }
  }
  return list;
}

// ---- scenario ---------------------------------------------------------------------------

std::vector<Installed> parseInstalled(const nlohmann::json& list) {
  const std::string path = "installedApplications";
  r::requireArray(list, path);
  std::vector<Installed> out;
  for (std::size_t i = 0; i < list.size(); ++i) {
    const auto& a = list[i];
    const std::string at = r::index(path, i);
    r::requireObject(a, at, {"name", "bundleId", "path", "launchError", "pid"});
    Installed app;
    app.name = r::string(a, "name", at);
    app.bundleId = r::optionalString(a, "bundleId", at);
    app.path = r::string(a, "path", at);
    // The empty test must come first, because front() on an empty string is undefined.
    if (app.path.empty() || app.path.front() != '/') r::fail(r::join(at, "path"), "expected an absolute path");
    app.launchError = r::optionalString(a, "launchError", at);
    // The range starts at 1, which leaves 0 free to mean "no identifier given" when launching, and
    // ends where the cast below would stop being exact.
    if (auto pid = r::optionalInteger(a, "pid", at, 1, std::numeric_limits<int32_t>::max()))
      app.pid = static_cast<int32_t>(*pid);
    out.push_back(std::move(app));
  }
  return out;
}

std::vector<WindowInfo> parseWindows(const nlohmann::json& list) {
  const std::string path = "onScreenWindows";
  r::requireArray(list, path);
  std::vector<WindowInfo> out;
  for (std::size_t i = 0; i < list.size(); ++i) {
    const auto& w = list[i];
    const std::string at = r::index(path, i);
    r::requireObject(w, at, {"ownerPID", "windowNumber", "bounds", "layer", "ownerName", "name"});
    WindowInfo info;
    // The limits passed here and for the next two numbers are those of the target types, so the
    // casts cannot change a value.
    info.ownerPID = static_cast<int32_t>(
        r::integer(w, "ownerPID", at, 0, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
    info.windowNumber = static_cast<uint32_t>(r::integer(w, "windowNumber", at, 0, 0, std::numeric_limits<uint32_t>::max()));
    info.layer = static_cast<int32_t>(
        r::integer(w, "layer", at, 0, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
    if (auto b = w.find("bounds"); b != w.end()) {
      const std::string bp = r::join(at, "bounds");
      r::requireObject(*b, bp, {"x", "y", "width", "height"});
      info.x = r::number(*b, "x", bp, 0);
      info.y = r::number(*b, "y", bp, 0);
      info.width = r::number(*b, "width", bp, 0);
      info.height = r::number(*b, "height", bp, 0);
    }
    info.ownerName = r::optionalString(w, "ownerName", at);
    info.name = r::optionalString(w, "name", at);
    out.push_back(std::move(info));
  }
  return out;
}

// The initializer registers the sections during static initialization. The work has two steps: the
// lambda parses everything into a fresh State, and the function it returns installs that State, so
// a section that fails to parse leaves the current one untouched. Sections the scenario omits
// return to their defaults.
[[maybe_unused]] const bool kSections = sim::registerScenarioSections(
    {"hostBundleId", "hostPid", "installedApplications", "onScreenWindows"}, [](const nlohmann::json& scenario) {
      auto state = std::make_shared<State>();
      state->hostBundleId = r::optionalString(scenario, "hostBundleId", "");
      if (auto pid = r::optionalInteger(scenario, "hostPid", "", 1, std::numeric_limits<int32_t>::max()))
        state->hostPid = static_cast<int32_t>(*pid);
      if (auto it = scenario.find("installedApplications"); it != scenario.end()) state->installed = parseInstalled(*it);
      // Three cases: no key keeps the derived list, null makes the query return nothing, and an
      // array is returned as given, even when empty.
      if (auto it = scenario.find("onScreenWindows"); it != scenario.end()) {
        state->explicitWindows = true;
        if (!it->is_null()) state->windows = parseWindows(*it);
      }
      return std::function<void()>([state] {
        std::lock_guard lock(stateMutex());
        // The qualified name is needed because the captured pointer hides the function state().
        // The move empties the parsed State, so the returned function is meant to run once.
        workspace::state() = std::move(*state);
      });
    });

}  // namespace

std::optional<RunningApplication> frontmostApplication() {
  sim::ensureScenarioFromEnvironment();
  return WorldHolder::shared().with([](const World& w) -> std::optional<RunningApplication> {
    const sim::App* a = w.frontmostApp();
    if (!a) return std::nullopt;
    return w.runningApplication(*a);
  });
}

std::vector<RunningApplication> runningApplications() {
  sim::ensureScenarioFromEnvironment();
  return WorldHolder::shared().with([](const World& w) {
    std::vector<RunningApplication> list;
    for (const auto& a : w.apps) list.push_back(w.runningApplication(a));
    return list;
  });
}

std::optional<std::string> urlForApplicationWithBundleIdentifier(const std::string& bundleIdentifier) {
  // Installed applications win over running ones; within each list the first match is returned.
  const State state = copyState();
  for (const auto& a : state.installed)
    if (a.bundleId && *a.bundleId == bundleIdentifier) return a.path;
  return WorldHolder::shared().with([&](const World& w) -> std::optional<std::string> {
    for (const auto& a : w.apps)
      if (a.info.bundleIdentifier == bundleIdentifier && a.info.bundlePath) return a.info.bundlePath;
    return std::nullopt;
  });
}

std::optional<std::string> fullPathForApplication(const std::string& name) {
  const State state = copyState();
  // The suffix is dropped on both sides, so "Notes" finds "Notes.app" and the other way round.
  const std::string wanted = withoutAppSuffix(name);
  if (wanted.empty()) return std::nullopt;
  for (const auto& a : state.installed)
    if (withoutAppSuffix(a.name) == wanted) return a.path;
  return WorldHolder::shared().with([&](const World& w) -> std::optional<std::string> {
    for (const auto& a : w.apps)
      if (a.info.localizedName && withoutAppSuffix(*a.info.localizedName) == wanted && a.info.bundlePath)
        return a.info.bundlePath;
    return std::nullopt;
  });
}

LaunchResult launchApplicationAtPath(const std::string& path) {
  const State state = copyState();
  const Installed* found = nullptr;
  // The loop runs to the end, so among entries with the same path the last one is used. The
  // pointer refers to the local copy and stays valid throughout this call.
  for (const auto& a : state.installed)
    if (samePath(a.path) == samePath(path)) found = &a;
  // Only installed entries can be launched: a running application that is not among them gets this
  // error too.
  if (!found) {
    return {std::nullopt, LaunchError{"Error Domain=NSCocoaErrorDomain Code=260 \"The file \u201c" + baseName(path) +
                                      "\u201d couldn\u2019t be opened because there is no such file.\" "
                                      "UserInfo={NSFilePath=" + path + "}"}};
  }
  // Tested before the running applications, so an entry with an error fails even if it is already
  // running.
  if (found->launchError) return {std::nullopt, LaunchError{*found->launchError}};
  const Installed app = *found;
  return WorldHolder::shared().with([&](World& w) -> LaunchResult {
    // Launching a running application activates it.
    for (const auto& a : w.apps) {
      // A terminated application does not count as running; launching it again adds a new one.
      if (a.info.bundlePath && samePath(*a.info.bundlePath) == samePath(app.path) && !a.info.isTerminated) {
        w.frontmost = a.info.processIdentifier;
        return {w.runningApplication(a), std::nullopt};
      }
    }
    int32_t pid = app.pid.value_or(0);
    // Without a given identifier, or when it is already taken, the new one is at least 1000 and
    // above those of all applications in the world. With 40 and 1200 present, the value goes 1000,
    // 1000, 1201.
    if (pid == 0 || w.app(pid)) {
      pid = 1000;
      for (const auto& a : w.apps) pid = std::max(pid, a.info.processIdentifier + 1);
    }
    RunningApplication info;
    info.processIdentifier = pid;
    info.localizedName = withoutAppSuffix(app.name);
    info.bundleIdentifier = app.bundleId;
    info.bundlePath = app.path;
    // For "/Applications/Notes.app/" named "Notes.app" this gives
    // "/Applications/Notes.app/Contents/MacOS/Notes".
    info.executablePath = samePath(app.path) + "/Contents/MacOS/" + withoutAppSuffix(app.name);
    sim::App& added = w.addApplication(std::move(info));
    w.frontmost = pid;
    return {w.runningApplication(added), std::nullopt};
  });
}

std::optional<std::string> mainBundleIdentifier() { return copyState().hostBundleId; }

int32_t currentProcessIdentifier() {
  const State state = copyState();
  // Without a hostPid in the scenario, the real process identifier is reported.
  return state.hostPid.value_or(static_cast<int32_t>(::getpid()));
}

std::optional<std::vector<WindowInfo>> copyOnScreenWindowInfo() {
  const State state = copyState();
  if (state.explicitWindows) return state.windows;
  // Derived anew at each call, so launches and hidden applications show in the next list.
  return WorldHolder::shared().with([](const World& w) { return derivedWindows(w); });
}

}  // namespace platform::simulated::workspace
