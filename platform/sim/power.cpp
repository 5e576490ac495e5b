// The simulated power-management registry: one root domain service (or none) whose
// "AppleClamshellState" property tells whether the lid is closed.
#include <platform/power.h>
#include <platform/sim/power.h>

#include "section_values.h"
#include "sim_internal.h"

#include <map>
#include <mutex>

namespace platform::simulated::power {

using namespace platform::power;

namespace {

namespace section = platform::sim::section;
using nlohmann::json;

// A default-constructed Registry is the starting desktop: a root domain with the lid reported as
// false. parsePower and resetPower both build on these defaults, so changing one changes what an
// omitted key and a reset mean.
struct Registry {
  bool rootDomainPresent = true;
  // An empty optional means the property does not exist, which is different from a stored false.
  std::optional<RegistryValue> clamshellState = RegistryValue{false};
};

struct State {
  std::mutex mutex;
  Registry registry;
  // An entry is erased when its count reaches zero, so the presence of a key is what makes a
  // handle valid.
  std::map<io_service_t, int> handles;  // handle -> references held by callers
  io_service_t nextHandle = 0x2403;
};

// Allocated on first use and not destroyed, so static initialisers and late callers at exit still
// find a live mutex.
State& state() {
  static auto* s = new State;
  return *s;
}

// Starts from the defaults and not from the installed registry, so a key left out of the section
// goes back to its default. Nothing shared is touched here, so a throw leaves the current state as
// it was.
Registry parsePower(const json& power) {
  Registry r;
  if (power.is_null()) return r;
  const std::string root = "power";
  section::requireObject(power, root, {"rootDomain", "clamshellState"});
  if (auto* v = section::member(power, "rootDomain")) r.rootDomainPresent = section::asBoolean(*v, "power.rootDomain");
  if (auto* v = section::member(power, "clamshellState")) {
    // An explicit null removes the property, while an absent key keeps the default false. The
    // integer test must come before is_number(), which also accepts integers: 3 is stored as
    // int64_t, 3.0 as double.
    if (v->is_null()) r.clamshellState.reset();
    else if (v->is_boolean()) r.clamshellState = RegistryValue{v->get<bool>()};
    else if (v->is_number_integer()) r.clamshellState = RegistryValue{v->get<int64_t>()};
    else if (v->is_number()) r.clamshellState = RegistryValue{v->get<double>()};
    else if (v->is_string()) r.clamshellState = RegistryValue{v->get<std::string>()};
    else section::fail("power.clamshellState", "expected true, false, null, a number or a string");
  }
  return r;
}

// Replaces the registry but leaves the handles alone, so a handle obtained before a load stays
// valid and still has to be released.
void install(const Registry& registry) {
  std::lock_guard lock(state().mutex);
  state().registry = registry;
}

// Parsing happens while the scenario is being prepared and may throw; the returned closure holds
// its own copy of the result and installs it later, at commit.
[[maybe_unused]] const bool kRegistered = platform::sim::registerScenarioSection("power", [](const json& power) {
  Registry parsed = parsePower(power);
  return std::function<void()>([parsed] { install(parsed); });
});

}  // namespace

io_service_t getMatchingService(const std::string& className) {
  platform::sim::ensureScenarioFromEnvironment();
  State& s = state();
  std::lock_guard lock(s.mutex);
  if (className != kRootDomainClass || !s.registry.rootDomainPresent) return kIOObjectNull;
  const io_service_t handle = s.nextHandle++;
  // Skips the null value if the counter comes round to it, because callers read kIOObjectNull as
  // "no service".
  if (s.nextHandle == kIOObjectNull) s.nextHandle = 1;
  // Each successful lookup makes a new handle with one reference, so two lookups need two
  // releases.
  s.handles[handle] = 1;
  return handle;
}

std::optional<RegistryValue> createCFProperty(io_service_t service, const std::string& key) {
  platform::sim::ensureScenarioFromEnvironment();
  State& s = state();
  std::lock_guard lock(s.mutex);
  if (!s.handles.count(service) || key != kAppleClamshellStateKey) return std::nullopt;
  return s.registry.clamshellState;
}

kern_return_t objectRelease(io_service_t service) {
  platform::sim::ensureScenarioFromEnvironment();
  State& s = state();
  std::lock_guard lock(s.mutex);
  auto it = s.handles.find(service);
  if (it == s.handles.end()) return kIOReturnBadArgument;
  // A fresh handle goes from 1 to 0 and is erased, so releasing it a second time takes the
  // kIOReturnBadArgument path above.
  if (--it->second == 0) s.handles.erase(it);
  return kIOReturnSuccess;
}

}  // namespace platform::simulated::power

namespace platform::sim::power {

using namespace platform::power;
using namespace platform::simulated::power;

bool loadPower(std::string_view sectionJson, std::string* error) {
  if (!platform::sim::simulatedBackendChosen()) {
    if (error) *error = platform::sim::notSimulatedReason();
    return false;
  }
  try {
    // install runs after both the JSON parse and the section checks have succeeded, so a refused
    // section changes nothing.
    install(parsePower(nlohmann::json::parse(sectionJson)));
    return true;
  } catch (const std::exception& e) {
    if (error) *error = e.what();
    return false;
  }
}

void resetPower() {
  if (platform::sim::simulatedBackendChosen()) install(Registry{});
}

// Affects later lookups only: createCFProperty checks the handle and not this flag, so handles
// already given out keep answering.
void setRootDomainPresent(bool present) {
  std::lock_guard lock(state().mutex);
  state().registry.rootDomainPresent = present;
}

void setClamshellState(std::optional<RegistryValue> value) {
  std::lock_guard lock(state().mutex);
  state().registry.clamshellState = std::move(value);
}

// Sums references and not map entries; it returns to 0 once every handle from getMatchingService
// has been released.
int outstandingServiceHandles() {
  std::lock_guard lock(state().mutex);
  int n = 0;
  for (auto& [handle, refs] : state().handles) n += refs;
  return n;
}

}  // namespace platform::sim::power
