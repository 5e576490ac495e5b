// Scenario loading (all-or-nothing over the registered sections), the environment's
// scenario, resets and snapshots of the whole desktop.
#include <platform/accessibility.h>
#include <platform/sim/desktop.h>
#include <platform/sim/faults.h>

#include "backend.h"
#include "sim_internal.h"
#include "snapshot_parts.h"

#include <common/json.h>
#include <common/log.h>
#include <common/stdout_line.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <stdexcept>

namespace platform::sim {
namespace {

using nlohmann::json;

// One registered section, or a group prepared from the whole scenario.
struct Entry {
  // Must not be empty, since loadDocument uses names.front() for the lookup and for error
  // messages. registerScenarioSections refuses an empty list for this reason.
  std::vector<std::string> names;
  // Exactly one of the two callbacks is expected to be set; loadDocument tests this one to decide
  // which to call.
  PrepareSection single;   // set for one section
  PrepareSections group;   // set for a group
};

struct Registry {
  std::mutex mutex;
  std::vector<Entry> entries;
};

Registry& registry() {
  static auto* r = new Registry;  // registration runs from static initialisers; never destroyed
  return *r;
}

// Serialises loads (and the environment's load) so commits never interleave.
std::recursive_mutex& loadMutex() {
  // Recursive because ensureScenarioFromEnvironment holds it while loadDocument takes it again on
  // the same thread.
  static auto* m = new std::recursive_mutex;
  return *m;
}

// Once true, SIMDESK_SCENARIO is no longer consulted in this process.
std::atomic<bool> gEnvironmentSettled{false};
// Marks the thread that is inside a load, so platform calls made from a prepare or commit callback
// do not start the environment's load from within it.
thread_local bool tLoading = false;

// 64 shifted left by 20 is 67,108,864 bytes (64 MiB). readFile compares against it after the
// contents are in memory.
constexpr std::size_t kMaxScenarioFileBytes = 64u << 20;

// Works in two phases: every registered section is prepared, which may refuse the document, and
// only then are the commits run. The caller must pass a JSON object, which loadText checks.
LoadResult loadDocument(const json& scenario) {
  std::lock_guard lock(loadMutex());
  // Set before validation, so even a document refused below stops the environment's scenario from
  // being loaded later.
  gEnvironmentSettled.store(true);
  // Only the outermost load on a thread clears the flag; a nested one must leave it set for the
  // load around it. The destructor does this on the early returns too.
  const bool outer = !tLoading;
  tLoading = true;
  struct Reset {
    bool outer;
    ~Reset() {
      if (outer) tLoading = false;
    }
  } reset{outer};

  std::vector<Entry> entries;
  {
    std::lock_guard r(registry().mutex);
    // Copied so that the registry mutex is free while callbacks run; a callback that registered a
    // section would otherwise lock a non-recursive mutex twice.
    entries = registry().entries;
  }
  // Checked before anything is prepared, so a misspelt section name is refused and not silently
  // ignored.
  for (const auto& [key, _] : scenario.items()) {
    bool known = false;
    for (const auto& e : entries)
      for (const auto& name : e.names) known = known || name == key;
    if (!known) {
      std::string list;
      for (const auto& e : entries)
        for (const auto& name : e.names) list += (list.empty() ? "" : ", ") + name;
      return {kScenarioInvalid, "unknown section \"" + key + "\" (known sections: " + list + ")"};
    }
  }

  std::vector<std::function<void()>> commits;
  // Runs for every entry, including sections the scenario does not mention. Those receive null and
  // can commit their defaults, as parsePower does, so a load replaces the earlier state and does
  // not merge with it.
  for (const auto& e : entries) {
    try {
      if (e.single) {
        auto it = scenario.find(e.names.front());
        static const json kNull;
        commits.push_back(e.single(it == scenario.end() ? kNull : *it));
      } else {
        commits.push_back(e.group(scenario));
      }
    } catch (const std::invalid_argument& error) {
      // std::invalid_argument comes from the checked readers, whose text already carries the path.
      // Other exceptions get the section name put in front below.
      return {kScenarioInvalid, error.what()};
    } catch (const std::exception& error) {
      return {kScenarioInvalid, e.names.front() + ": " + error.what()};
    }
  }
  for (auto& commit : commits) {
    // An empty function means there is nothing to commit; calling it would throw
    // std::bad_function_call and log a failure that did not happen.
    if (!commit) continue;
    // There is no rollback from here on: a throwing commit is logged, the remaining ones still
    // run, and the load reports success. Checks that should refuse a scenario therefore belong in
    // the prepare step.
    try {
      commit();
    } catch (const std::exception& error) {
      DN_LOG("scenario commit failed: ", error.what());
    }
  }
  return {};
}

LoadResult readFile(const std::string& path, std::string* contents) {
  // A directory opens like a file and reads as nothing, which would pass for a JSON error.
  std::error_code ignored;
  // The error_code overload does not throw; if the path cannot be examined it returns false and
  // the open below reports the problem.
  if (std::filesystem::is_directory(path, ignored)) {
    return {kScenarioUnreadableFile, "cannot read scenario file \"" + path + "\": it is a directory"};
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) return {kScenarioUnreadableFile, "cannot open scenario file \"" + path + "\""};
  std::ostringstream buffer;
  buffer << in.rdbuf();
  if (in.bad()) return {kScenarioUnreadableFile, "cannot read scenario file \"" + path + "\""};
  *contents = std::move(buffer).str();
  if (contents->size() > kMaxScenarioFileBytes) return {kScenarioUnreadableFile, "scenario file too large"};
  return {};
}

LoadResult loadText(std::string_view text) {
  std::string error;
  auto doc = common::json::parse(text, &error);
  if (!doc) return {kScenarioNotJson, "not JSON: " + error};
  if (!doc->is_object()) return {kScenarioInvalid, "a scenario is a JSON object"};
  return loadDocument(*doc);
}

}  // namespace

// Commits run in the order of registration. Across source files the order of static initialisers
// is unspecified, so a section should not depend on another's commit having run.
bool registerScenarioSection(const std::string& name, PrepareSection prepare) {
  std::lock_guard lock(registry().mutex);
  registry().entries.push_back({{name}, std::move(prepare), {}});
  return true;
}

bool registerScenarioSections(const std::vector<std::string>& names, PrepareSections prepare) {
  if (names.empty()) return false;
  std::lock_guard lock(registry().mutex);
  registry().entries.push_back({names, {}, std::move(prepare)});
  return true;
}

void ensureScenarioFromEnvironment() {
  // The cheap exit for nearly every platform call: no lock is taken once the scenario is settled.
  // The tLoading test also returns early for callbacks of a load in progress on this thread.
  if (gEnvironmentSettled.load(std::memory_order_acquire) || tLoading) return;
  std::lock_guard lock(loadMutex());
  // Another thread may have finished the load while this one waited for the mutex, so the flag is
  // tested again.
  if (gEnvironmentSettled.load()) return;
  const char* path = std::getenv("SIMDESK_SCENARIO");
  if (!path || !*path) {
    gEnvironmentSettled.store(true);
    return;
  }
  std::string contents;
  LoadResult result = readFile(path, &contents);
  // A LoadResult is true on success, so the text is parsed only if the file was read, and the
  // first failure's reason is kept for the message below.
  if (result) result = loadText(contents);
  if (!result) {
    // A harness whose scenario did not load (a typo in the path, a broken file) must not
    // get the default desktop, which is trusted: it gets an untrusted one, and the reason.
    static const json kUntrusted = {{"trusted", false}};
    // Goes through the normal load, so the sections not named here are prepared as absent.
    loadDocument(kUntrusted);
    common::printErrorLine("simdesk: SIMDESK_SCENARIO \"" + std::string(path) + "\": " + result.reason +
                           "; the simulated desktop starts untrusted");
  }
  gEnvironmentSettled.store(true);
}

bool simulatedBackendChosen() { return backend::isSimulated(); }

const char* notSimulatedReason() {
  return "the simulated desktop is not in use: this process runs on the real desktop "
         "(set DN_PLATFORM=simulated before the first platform call to get the simulation)";
}

LoadResult loadScenario(std::string_view json) {
  if (!simulatedBackendChosen()) return {kNotSimulated, notSimulatedReason()};
  return loadText(json);
}

LoadResult loadScenarioFile(const std::string& path) {
  if (!simulatedBackendChosen()) return {kNotSimulated, notSimulatedReason()};
  std::string contents;
  if (LoadResult read = readFile(path, &contents); !read) return read;
  LoadResult result = loadText(contents);
  // loadText does not know where its text came from, so the path is added here.
  if (!result) result.reason = path + ": " + result.reason;
  return result;
}

// An empty object names no section, so every prepare sees its section as absent. The load also
// settles the environment's scenario, which will not come back after a reset.
void resetDesktop() {
  if (!simulatedBackendChosen()) return;
  faults::clear();
  static const json kEmpty = json::object();
  loadDocument(kEmpty);
}

// On the real desktop the result is still a JSON object, holding just "error", so callers can
// parse it either way.
std::string snapshotJson() {
  if (!simulatedBackendChosen()) return common::json::writePretty(nlohmann::ordered_json{{"error", notSimulatedReason()}}).value_or("{}");
  // ordered_json keeps insertion order, so the output follows the order of the assignments below.
  nlohmann::ordered_json snapshot;
  snapshot["trusted"] = ax::isProcessTrusted();
  if (auto layout = currentLayoutName()) snapshot["layout"] = *layout;
  else snapshot["layout"] = nullptr;
  snapshot["frontmost"] = frontmostSnapshot();
  snapshot["focusedElement"] = focusedElementSnapshot();
  snapshot["pasteboard"] = pasteboardSnapshot();
  auto events = nlohmann::ordered_json::array();
  for (const auto& e : postedEvents()) {
    events.push_back({{"type", e.type}, {"keyCode", e.keyCode}, {"flags", e.flags}, {"userData", e.sourceUserData}});
  }
  snapshot["postedEvents"] = std::move(events);
  return common::json::writePretty(snapshot).value_or("{}");
}

}  // namespace platform::sim
