// The simulated keychain: generic-password items by service and account, kept for the
// life of the desktop, with a status per operation that a scenario or a test can force.
#include <platform/keychain.h>
#include <platform/sim/faults.h>
#include <platform/sim/keychain.h>

#include "section_values.h"
#include "sim_internal.h"

#include <algorithm>
#include <array>
#include <mutex>

namespace platform::simulated::keychain {

using namespace platform::keychain;

namespace {

namespace section = platform::sim::section;
using nlohmann::json;
using platform::sim::keychain::Operation;
using platform::sim::keychain::StoredItem;

// What a scenario section or a load replaces as a whole: the items, and per operation an optional
// status that begin() returns instead of letting the operation run. An empty slot leaves the
// operation to work normally.
struct Contents {
  std::vector<StoredItem> items;
  std::array<std::optional<OSStatus>, 3> forced;
};

// The mutex guards both the contents and the counts. It is not recursive, so nothing called while
// it is held may call install() or the accessors further down.
struct State {
  std::mutex mutex;
  Contents contents;
  std::array<long, 3> counts{};
};

State& state() {
  // Allocated once and not deleted, so the mutex stays usable for calls made while static objects
  // are destroyed at exit.
  static auto* s = new State;
  return *s;
}

// Index into forced and counts. Both arrays have three elements and are not bounds-checked, so a
// fourth Operation means enlarging both.
std::size_t slot(Operation op) { return static_cast<std::size_t>(op); }

Accessibility accessibilityOf(const std::string& name, const std::string& path) {
  if (name == "whenUnlocked") return Accessibility::WhenUnlocked;
  if (name == "afterFirstUnlock") return Accessibility::AfterFirstUnlock;
  if (name == "whenUnlockedThisDeviceOnly") return Accessibility::WhenUnlockedThisDeviceOnly;
  if (name == "afterFirstUnlockThisDeviceOnly") return Accessibility::AfterFirstUnlockThisDeviceOnly;
  // section::fail must not return here, because the function has no value to give for an unknown
  // name.
  section::fail(path, "unknown accessibility \"" + name + "\"");
}

// Builds the contents without touching the shared state, so a section that is refused halfway
// leaves the current keychain as it was. A null section gives an empty keychain with no forced
// statuses.
Contents parseKeychain(const json& keychain) {
  Contents c;
  if (keychain.is_null()) return c;
  const std::string root = "keychain";
  section::requireObject(keychain, root, {"items", "copyStatus", "deleteStatus", "addStatus"});
  if (auto* items = section::member(keychain, "items")) {
    const std::string at = section::join(root, "items");
    section::requireArray(*items, at);
    for (std::size_t i = 0; i < items->size(); ++i) {
      const json& entry = (*items)[i];
      const std::string path = section::index(at, i);
      section::requireObject(entry, path, {"service", "account", "text", "hex", "noData", "accessible"});
      StoredItem item;
      const json* service = section::member(entry, "service");
      const json* account = section::member(entry, "account");
      if (!service || !account) section::fail(path, "an item needs \"service\" and \"account\"");
      item.service = section::asString(*service, section::join(path, "service"));
      item.account = section::asString(*account, section::join(path, "account"));
      // Counts the data sources given, so that an item has exactly one. "text" with "hex" makes 2
      // and is refused; "text" with "noData": false makes 1 and passes; "noData": false alone
      // makes 0 and is refused.
      int values = 0;
      if (auto* v = section::member(entry, "text")) {
        const std::string text = section::asString(*v, section::join(path, "text"));
        item.data = std::vector<uint8_t>(text.begin(), text.end());
        ++values;
      }
      if (auto* v = section::member(entry, "hex")) {
        item.data = section::asHexBytes(*v, section::join(path, "hex"));
        ++values;
      }
      // Only a true "noData" counts. It leaves the data unset, which a lookup reports differently
      // from data of zero length.
      if (auto* v = section::member(entry, "noData"); v && section::asBoolean(*v, section::join(path, "noData"))) {
        item.data.reset();
        ++values;
      }
      if (values != 1) section::fail(path, "give one of \"text\", \"hex\" or \"noData\"");
      if (auto* v = section::member(entry, "accessible"))
        item.accessible = accessibilityOf(section::asString(*v, section::join(path, "accessible")),
                                          section::join(path, "accessible"));
      c.items.push_back(std::move(item));
    }
  }
  // The position in this list is the index into forced, so the order must agree with the numeric
  // values of Operation that slot() uses. A null status is treated like an absent one and forces
  // nothing.
  const char* statusKeys[] = {"copyStatus", "deleteStatus", "addStatus"};
  for (std::size_t i = 0; i < 3; ++i)
    if (auto* v = section::member(keychain, statusKeys[i]); v && !v->is_null())
      c.forced[i] = section::asStatus(*v, section::join(root, statusKeys[i]));
  return c;
}

// Replaces items and forced statuses together and starts the counts again from zero. A status set
// earlier with setStatus() is lost unless the new contents carry it too.
void install(Contents contents) {
  std::lock_guard lock(state().mutex);
  state().contents = std::move(contents);
  state().counts = {};
}

// Parsing happens when the section is read, and the returned closure does the install, so bad
// input throws before anything changes. The closure moves the parsed contents out and is good for
// one run.
[[maybe_unused]] const bool kRegistered = platform::sim::registerScenarioSection("keychain", [](const json& keychain) {
  auto parsed = std::make_shared<Contents>(parseKeychain(keychain));
  return std::function<void()>([parsed] { install(std::move(*parsed)); });
});

bool matches(const StoredItem& item, const GenericPasswordQuery& query) {
  return item.service == query.service && item.account == query.account;
}

// Counts the operation and answers a forced or injected failure, if any.
std::optional<OSStatus> begin(State& s, Operation op) {
  // Counted before any failure is decided, so operationCount() includes the calls that were made
  // to fail.
  ++s.counts[slot(op)];
  // A forced status wins over fault injection, which is then not consulted. The test is whether a
  // status is set, not whether it is an error: a forced errSecSuccess also ends the operation
  // before it reads or changes items.
  if (s.contents.forced[slot(op)]) return s.contents.forced[slot(op)];
  if (platform::sim::faults::shouldFail(platform::sim::faults::Category::Keychain)) return errSecInteractionNotAllowed;
  return std::nullopt;
}

}  // namespace

OSStatus copyMatchingData(const GenericPasswordQuery& query, std::optional<std::vector<uint8_t>>* outData) {
  // Runs before the lock is taken, because applying a scenario's keychain section ends in
  // install(), which locks the same mutex.
  platform::sim::ensureScenarioFromEnvironment();
  State& s = state();
  std::lock_guard lock(s.mutex);
  if (auto failed = begin(s, Operation::CopyMatching)) return *failed;
  // Checked after begin(), so a call with a null pointer is still counted and a forced status
  // takes precedence over errSecParam.
  if (outData == nullptr) return errSecParam;
  // The first match in list order wins. An item without data still gives errSecSuccess, with
  // *outData set to nullopt.
  for (const auto& item : s.contents.items)
    if (matches(item, query)) {
      *outData = item.data;
      return errSecSuccess;
    }
  return errSecItemNotFound;
}

OSStatus deleteItems(const GenericPasswordQuery& query) {
  platform::sim::ensureScenarioFromEnvironment();
  State& s = state();
  std::lock_guard lock(s.mutex);
  if (auto failed = begin(s, Operation::Delete)) return *failed;
  // Removes every match, since parsed or directly set items may repeat a service and account. With
  // three items of which two match, the size goes from 3 to 1 and the result is success; an
  // unchanged size means nothing matched.
  auto& items = s.contents.items;
  const auto before = items.size();
  items.erase(std::remove_if(items.begin(), items.end(), [&](const StoredItem& i) { return matches(i, query); }),
              items.end());
  return items.size() == before ? errSecItemNotFound : errSecSuccess;
}

OSStatus addItem(const GenericPasswordItem& item) {
  platform::sim::ensureScenarioFromEnvironment();
  State& s = state();
  std::lock_guard lock(s.mutex);
  if (auto failed = begin(s, Operation::Add)) return *failed;
  // Service and account alone make a duplicate; different data or accessibility does not help. The
  // existing item is left unchanged.
  for (const auto& existing : s.contents.items)
    if (matches(existing, {item.service, item.account})) return errSecDuplicateItem;
  s.contents.items.push_back({item.service, item.account, item.data, item.accessible});
  return errSecSuccess;
}

}  // namespace platform::simulated::keychain

namespace platform::sim::keychain {

using namespace platform::keychain;
using namespace platform::simulated::keychain;

bool loadKeychain(std::string_view sectionJson, std::string* error) {
  if (!platform::sim::simulatedBackendChosen()) {
    if (error) *error = platform::sim::notSimulatedReason();
    return false;
  }
  try {
    // Parsing finishes before install() takes the lock, so malformed JSON or a refused section
    // ends in the handler with the previous keychain intact.
    install(parseKeychain(nlohmann::json::parse(sectionJson)));
    return true;
  } catch (const std::exception& e) {
    if (error) *error = e.what();
    return false;
  }
}

void resetKeychain() {
  if (platform::sim::simulatedBackendChosen()) install({});
}

std::vector<StoredItem> items() {
  std::lock_guard lock(state().mutex);
  return state().contents.items;
}

// Unlike install(), this keeps the forced statuses and the counts, and it does not check the items
// for duplicates.
void setItems(std::vector<StoredItem> items) {
  std::lock_guard lock(state().mutex);
  state().contents.items = std::move(items);
}

// Passing nullopt lifts the forced status and lets the operation work again.
void setStatus(Operation operation, std::optional<OSStatus> status) {
  std::lock_guard lock(state().mutex);
  state().contents.forced[slot(operation)] = status;
}

long operationCount(Operation operation) {
  std::lock_guard lock(state().mutex);
  return state().counts[slot(operation)];
}

}  // namespace platform::sim::keychain
