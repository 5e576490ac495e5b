// The simulated audio hardware: a system object and devices, each a map of properties
// addressed by selector, scope and element and held as raw bytes, with a status per
// operation that a scenario or a test can set.
#include <platform/core_audio.h>
#include <platform/sim/core_audio.h>
#include <platform/sim/faults.h>

#include "section_values.h"
#include "sim_internal.h"

#include <cstring>
#include <map>
#include <mutex>
#include <stdexcept>
#include <tuple>

namespace platform::simulated::core_audio {

using namespace platform::core_audio;

namespace {

namespace section = platform::sim::section;
using nlohmann::json;

// The order compares selector, then scope, then element, which the property map needs. Lookups
// match all three exactly: a property stored for global scope is not found through input scope.
struct Key {
  uint32_t selector, scope, element;
  friend bool operator<(const Key& a, const Key& b) {
    return std::tie(a.selector, a.scope, a.element) < std::tie(b.selector, b.scope, b.element);
  }
};

Key keyOf(const AudioObjectPropertyAddress& a) { return {a.mSelector, a.mScope, a.mElement}; }

// The value is kept as raw bytes in the machine's own layout, so one type can hold numbers, text,
// id lists and buffer lists. Whether a length must match is decided by fixedSize, not by the
// selector.
struct Property {
  // May be empty: an entry that only sets a fault on a new property leaves no bytes, and reading
  // it without a fault gives size 0.
  std::vector<uint8_t> bytes;
  bool fixedSize = true;  // a scalar: reads into a smaller buffer fail rather than cut
  bool settable = false;
  std::optional<uint32_t> reportedSize;  // what the size query answers, when it lies
  // Each operation has its own optional status; when one is set, that operation answers it and
  // does not touch the value.
  platform::sim::core_audio::PropertyFaults faults;
};

struct Object {
  std::map<Key, Property> properties;
};

// The system object is stored like any device, under its own id. Both defaultWorld and parseAudio
// put it in, which the default device settings depend on.
struct World {
  std::map<AudioObjectID, Object> objects;
};

// The mutex guards the world and the call log together, so a recorded call and its effect belong
// to the same locked step.
struct State {
  std::mutex mutex;
  World world;
  std::vector<platform::sim::core_audio::Call> calls;
};

// Declared ahead because state() fills the first world with it, while its definition needs helpers
// that come later.
World defaultWorld();

// The world is filled in inside the static initializer, so no caller can see it without a system
// object. The object is never deleted and stays usable during process exit.
State& state() {
  static auto* s = [] {
    auto* created = new State;
    created->world = defaultWorld();
    return created;
  }();
  return *s;
}

// Copies the object's memory as it is, so T must be trivially copyable. A uint32_t or float gives
// 4 bytes and a double gives 8, and that length later decides which reads and writes fit.
template <typename T>
std::vector<uint8_t> bytesOf(const T& value) {
  std::vector<uint8_t> bytes(sizeof(T));
  std::memcpy(bytes.data(), &value, sizeof(T));
  return bytes;
}

std::vector<uint8_t> idList(const std::vector<AudioObjectID>& ids) {
  std::vector<uint8_t> bytes(ids.size() * sizeof(AudioObjectID));
  // An empty vector may have a null data pointer, which memcpy must not be given even for zero
  // bytes.
  if (!ids.empty()) std::memcpy(bytes.data(), ids.data(), bytes.size());
  return bytes;
}

// The stream configuration's bytes in AudioBufferList layout; `declaredCount` may claim
// more buffers than follow (a driver that reports a short list).
std::vector<uint8_t> bufferList(const std::vector<uint32_t>& channels, std::optional<uint32_t> declaredCount) {
  // The size follows the buffers really present, whatever count is declared. An empty list still
  // has the header, so its count of 0 can be read.
  std::vector<uint8_t> bytes(kAudioBufferListHeaderSize + channels.size() * sizeof(AudioBuffer), 0);
  // With channels {2} and a declared count of 3, the header says 3 but the bytes of only one
  // buffer follow.
  const uint32_t count = declaredCount.value_or(static_cast<uint32_t>(channels.size()));
  std::memcpy(bytes.data(), &count, sizeof count);
  for (std::size_t i = 0; i < channels.size(); ++i) {
    AudioBuffer buffer;
    buffer.mNumberChannels = channels[i];
    std::memcpy(bytes.data() + kAudioBufferListHeaderSize + i * sizeof(AudioBuffer), &buffer, sizeof buffer);
  }
  return bytes;
}

// Keeps the default fixedSize, so reads need room for the whole value and writes must have exactly
// its length.
Property scalar(std::vector<uint8_t> bytes, bool settable = false) {
  Property p;
  p.bytes = std::move(bytes);
  p.settable = settable;
  return p;
}

// Allows partial reads and starts as not settable; an entry that wants it writable has to say so
// separately.
Property variable(std::vector<uint8_t> bytes) {
  Property p;
  p.bytes = std::move(bytes);
  p.fixedSize = false;
  return p;
}

// The device list can only be read, while the two default devices are settable, so a client can
// switch them through setPropertyData. All three live at global scope, element 0.
Object systemObject(const std::vector<AudioObjectID>& devices, AudioObjectID defaultInput,
                    AudioObjectID defaultOutput) {
  Object o;
  o.properties[{kAudioHardwarePropertyDevices, kAudioObjectPropertyScopeGlobal, 0}] = variable(idList(devices));
  o.properties[{kAudioHardwarePropertyDefaultInputDevice, kAudioObjectPropertyScopeGlobal, 0}] =
      scalar(bytesOf(defaultInput), true);
  o.properties[{kAudioHardwarePropertyDefaultOutputDevice, kAudioObjectPropertyScopeGlobal, 0}] =
      scalar(bytesOf(defaultOutput), true);
  return o;
}

// A desktop without audio hardware: the list is empty and both defaults are kAudioObjectUnknown,
// yet queries to the system object still succeed.
World defaultWorld() {
  World w;
  w.objects[kAudioObjectSystemObject] = systemObject({}, kAudioObjectUnknown, kAudioObjectUnknown);
  return w;
}

// ---- the "audio" scenario section ---------------------------------------------------------

uint32_t scopeOf(const json& value, const std::string& path) {
  const uint32_t scope = section::asFourCharCode(value, path);
  if (scope != kAudioObjectPropertyScopeGlobal && scope != kAudioObjectPropertyScopeInput &&
      scope != kAudioObjectPropertyScopeOutput)
    section::fail(path, "expected \"glob\", \"inpt\" or \"outp\"");
  return scope;
}

// One raw property entry: creates, replaces, removes or breaks a property.
void applyPropertyEntry(Object& object, const json& entry, const std::string& path) {
  section::requireObject(entry, path,
                         {"selector", "scope", "element", "uint32", "float32", "float64", "text", "hex", "uint32s",
                          "bufferList", "absent", "reportedSize", "sizeStatus", "readStatus", "settable",
                          "settableStatus", "writeStatus"});
  const json* selector = section::member(entry, "selector");
  if (!selector) section::fail(path, "missing \"selector\"");
  // Without "scope" and "element" the entry addresses global scope, element 0.
  Key key{section::asFourCharCode(*selector, section::join(path, "selector")), kAudioObjectPropertyScopeGlobal, 0};
  if (auto* v = section::member(entry, "scope")) key.scope = scopeOf(*v, section::join(path, "scope"));
  if (auto* v = section::member(entry, "element"))
    key.element = static_cast<uint32_t>(section::asInteger(*v, section::join(path, "element"), 0, 0xffffffffLL));

  // A true "absent" removes the property and ends the entry, so its other members are not applied.
  // Removing something that does not exist is fine. With false the entry is handled as usual.
  if (auto* v = section::member(entry, "absent"); v && section::asBoolean(*v, section::join(path, "absent"))) {
    object.properties.erase(key);
    return;
  }

  // The lookup creates an empty property when none exists, so an entry holding only "readStatus"
  // adds one that is present but fails to read.
  Property& p = object.properties[key];
  int values = 0;
  if (auto* v = section::member(entry, "uint32")) {
    // The whole Property is replaced, which drops earlier faults and any reported size; only
    // settable is carried over, being read before the assignment.
    p = scalar(bytesOf(section::asFourCharCode(*v, section::join(path, "uint32"))), p.settable);
    ++values;
  }
  if (auto* v = section::member(entry, "float32")) {
    p = scalar(bytesOf(static_cast<float>(section::asNumber(*v, section::join(path, "float32")))), p.settable);
    ++values;
  }
  if (auto* v = section::member(entry, "float64")) {
    p = scalar(bytesOf(section::asNumber(*v, section::join(path, "float64"))), p.settable);
    ++values;
  }
  if (auto* v = section::member(entry, "text")) {
    const std::string text = section::asString(*v, section::join(path, "text"));
    // The bytes are the text alone, with no terminating zero, so "abc" reports size 3. The
    // property becomes read-only unless this entry also has "settable".
    p = variable(std::vector<uint8_t>(text.begin(), text.end()));
    ++values;
  }
  if (auto* v = section::member(entry, "hex")) {
    p = variable(section::asHexBytes(*v, section::join(path, "hex")));
    ++values;
  }
  if (auto* v = section::member(entry, "uint32s")) {
    const std::string at = section::join(path, "uint32s");
    section::requireArray(*v, at);
    std::vector<AudioObjectID> ids;
    for (std::size_t i = 0; i < v->size(); ++i)
      ids.push_back(static_cast<uint32_t>(section::asInteger((*v)[i], section::index(at, i), 0, 0xffffffffLL)));
    p = variable(idList(ids));
    ++values;
  }
  if (auto* v = section::member(entry, "bufferList")) {
    const std::string at = section::join(path, "bufferList");
    section::requireObject(*v, at, {"channels", "numberBuffers"});
    std::vector<uint32_t> channels;
    if (auto* c = section::member(*v, "channels")) {
      section::requireArray(*c, section::join(at, "channels"));
      for (std::size_t i = 0; i < c->size(); ++i)
        channels.push_back(static_cast<uint32_t>(
            section::asInteger((*c)[i], section::index(section::join(at, "channels"), i), 0, 0xffffffffLL)));
    }
    // Left empty when the scenario gives no "numberBuffers", in which case the header counts the
    // buffers that are really there.
    std::optional<uint32_t> declared;
    if (auto* n = section::member(*v, "numberBuffers"))
      declared = static_cast<uint32_t>(section::asInteger(*n, section::join(at, "numberBuffers"), 0, 0xffffffffLL));
    p = variable(bufferList(channels, declared));
    ++values;
  }
  // By now the object may already be changed. That does no harm because it belongs to a world
  // still being built, which the exception discards.
  if (values > 1) section::fail(path, "give one value at most");

  // This and the following members come after the value, because setting a value replaces the
  // whole Property and would wipe them out.
  if (auto* v = section::member(entry, "reportedSize"))
    p.reportedSize = static_cast<uint32_t>(section::asInteger(*v, section::join(path, "reportedSize"), 0, 0xffffffffLL));
  if (auto* v = section::member(entry, "settable")) p.settable = section::asBoolean(*v, section::join(path, "settable"));
  if (auto* v = section::member(entry, "sizeStatus")) p.faults.size = section::asStatus(*v, section::join(path, "sizeStatus"));
  if (auto* v = section::member(entry, "readStatus")) p.faults.read = section::asStatus(*v, section::join(path, "readStatus"));
  if (auto* v = section::member(entry, "settableStatus"))
    p.faults.settable = section::asStatus(*v, section::join(path, "settableStatus"));
  if (auto* v = section::member(entry, "writeStatus"))
    p.faults.write = section::asStatus(*v, section::join(path, "writeStatus"));
}

// Entries apply in order, so a later entry for the same address works on the result of an earlier
// one.
void applyPropertyEntries(Object& object, const json& entries, const std::string& path) {
  section::requireArray(entries, path);
  for (std::size_t i = 0; i < entries.size(); ++i) applyPropertyEntry(object, entries[i], section::index(path, i));
}

// One side (input or output) of a device: its streams, stream configuration and controls.
void applySide(Object& device, uint32_t scope, const json* side, const std::string& path) {
  // A missing or null side still gets its two stream properties, with no stream ids and a buffer
  // count of 0. Clients can therefore ask about the side and learn that it is unused, instead of
  // getting an unknown-property error.
  std::vector<uint32_t> channels;
  std::size_t streams = 0;
  if (side && !side->is_null()) {
    section::requireObject(*side, path, {"channels", "streams", "volume", "mute", "volumeSettable", "muteSettable"});
    // Used when "channels" is absent: one buffer, mono for input and stereo for output.
    channels = {scope == kAudioObjectPropertyScopeInput ? 1u : 2u};
    if (auto* c = section::member(*side, "channels")) {
      const std::string at = section::join(path, "channels");
      channels.clear();
      // A number means one buffer with that many channels, and an array means one buffer per
      // element: 8 gives a single buffer of 8 channels, [2, 2] gives two stereo buffers.
      if (c->is_number()) {
        channels.push_back(static_cast<uint32_t>(section::asInteger(*c, at, 0, 1024)));
      } else {
        section::requireArray(*c, at);
        for (std::size_t i = 0; i < c->size(); ++i)
          channels.push_back(static_cast<uint32_t>(section::asInteger((*c)[i], section::index(at, i), 0, 1024)));
      }
    }
    // By default there is one stream per buffer; an empty channel array still counts as one
    // stream.
    streams = channels.empty() ? 1 : channels.size();
    // Changes only the number of stream ids, except that 0 also empties the stream configuration
    // below.
    if (auto* s = section::member(*side, "streams"))
      streams = static_cast<std::size_t>(section::asInteger(*s, section::join(path, "streams"), 0, 64));
    bool volumeSettable = true, muteSettable = true;
    if (auto* v = section::member(*side, "volumeSettable"))
      volumeSettable = section::asBoolean(*v, section::join(path, "volumeSettable"));
    if (auto* v = section::member(*side, "muteSettable"))
      muteSettable = section::asBoolean(*v, section::join(path, "muteSettable"));
    // Without a volume the property does not exist, so a query answers that it is unknown. This is
    // how a device without a volume control is described; mute works the same way.
    if (auto* v = section::member(*side, "volume"); v && !v->is_null())
      device.properties[{kAudioDevicePropertyVolumeScalar, scope, 0}] =
          scalar(bytesOf(static_cast<float>(section::asNumber(*v, section::join(path, "volume")))), volumeSettable);
    if (auto* v = section::member(*side, "mute"); v && !v->is_null()) {
      const std::string at = section::join(path, "mute");
      // Accepts true and false as 1 and 0, but also a raw number, so a scenario can give values
      // other than these two.
      const uint32_t value = v->is_boolean() ? (v->get<bool>() ? 1u : 0u)
                                             : static_cast<uint32_t>(section::asInteger(*v, at, 0, 0xffffffffLL));
      device.properties[{kAudioDevicePropertyMute, scope, 0}] = scalar(bytesOf(value), muteSettable);
    }
  }
  // Input ids start at 4096 and output ids at 4160. An explicit "streams" count of at most 64
  // keeps the two ranges apart. The ids are numbered per side, so two devices can list the same
  // ones.
  const AudioObjectID base = 0x1000 + static_cast<AudioObjectID>(scope == kAudioObjectPropertyScopeInput ? 0 : 64);
  std::vector<AudioObjectID> streamIDs;
  for (std::size_t i = 0; i < streams; ++i) streamIDs.push_back(base + static_cast<AudioObjectID>(i));
  device.properties[{kAudioDevicePropertyStreams, scope, 0}] = variable(idList(streamIDs));
  device.properties[{kAudioDevicePropertyStreamConfiguration, scope, 0}] =
      variable(bufferList(streams == 0 ? std::vector<uint32_t>{} : channels, std::nullopt));
}

// Builds a whole new world and returns it, throwing on the first bad member. Devices come first
// because the system object needs their order and the first one with each side.
World parseAudio(const json& audio) {
  const std::string root = "audio";
  World w;
  if (audio.is_null()) return defaultWorld();
  section::requireObject(audio, root, {"devices", "defaultInput", "defaultOutput", "system"});

  // Kept apart from the object map, which sorts by id: devices 9 and 4 are listed to clients as 9,
  // 4.
  std::vector<AudioObjectID> order;
  AudioObjectID firstInput = kAudioObjectUnknown, firstOutput = kAudioObjectUnknown;
  if (auto* devices = section::member(audio, "devices")) {
    const std::string at = section::join(root, "devices");
    section::requireArray(*devices, at);
    for (std::size_t i = 0; i < devices->size(); ++i) {
      const json& d = (*devices)[i];
      const std::string path = section::index(at, i);
      section::requireObject(d, path,
                             {"id", "name", "manufacturer", "transport", "sampleRate", "alive", "aip2", "input",
                              "output", "properties"});
      const json* idValue = section::member(d, "id");
      if (!idValue) section::fail(path, "missing \"id\"");
      // Starts at 2 because 0 is kAudioObjectUnknown and 1 is kAudioObjectSystemObject; a device
      // with either id would clash with them.
      const auto id = static_cast<AudioObjectID>(section::asInteger(*idValue, section::join(path, "id"), 2, 0xffffffffLL));
      if (w.objects.count(id)) section::fail(section::join(path, "id"), "duplicate device id " + std::to_string(id));
      Object device;
      auto globalKey = [](uint32_t selector) { return Key{selector, kAudioObjectPropertyScopeGlobal, 0}; };
      // A name or manufacturer that is absent or null leaves the property out, which differs from
      // an empty string: that gives a property of zero bytes.
      auto text = [&](const char* key, uint32_t selector) {
        if (auto* v = section::member(d, key); v && !v->is_null()) {
          const std::string s = section::asString(*v, section::join(path, key));
          device.properties[globalKey(selector)] = variable(std::vector<uint8_t>(s.begin(), s.end()));
        }
      };
      text("name", kAudioObjectPropertyName);
      text("manufacturer", kAudioObjectPropertyManufacturer);
      if (auto* v = section::member(d, "transport"); v && !v->is_null())
        device.properties[globalKey(kAudioDevicePropertyTransportType)] =
            scalar(bytesOf(section::asFourCharCode(*v, section::join(path, "transport"))));
      double rate = 48000;
      bool hasRate = true;
      if (auto* v = section::member(d, "sampleRate")) {
        // Absent means 48000, while null means the device has no sample rate property at all.
        hasRate = !v->is_null();
        if (hasRate) rate = section::asNumber(*v, section::join(path, "sampleRate"));
      }
      if (hasRate) device.properties[globalKey(kAudioDevicePropertyNominalSampleRate)] = scalar(bytesOf(rate), true);
      // There are three cases: an absent member takes the fallback, null removes the value, and a
      // boolean or number sets it. A device is alive unless told otherwise, whereas "aip2" has no
      // fallback, so that property exists only when the scenario gives it a value.
      auto flag = [&](const char* key, uint32_t selector, std::optional<uint32_t> fallback) {
        std::optional<uint32_t> value = fallback;
        if (auto* v = section::member(d, key)) {
          if (v->is_null()) value.reset();
          else if (v->is_boolean()) value = v->get<bool>() ? 1u : 0u;
          else value = static_cast<uint32_t>(section::asInteger(*v, section::join(path, key), 0, 0xffffffffLL));
        }
        if (value) device.properties[globalKey(selector)] = scalar(bytesOf(*value));
      };
      flag("alive", kAudioDevicePropertyDeviceIsAlive, 1u);
      flag("aip2", kAudioDevicePropertyPrivateToSystem, std::nullopt);
      const json* input = section::member(d, "input");
      const json* output = section::member(d, "output");
      applySide(device, kAudioObjectPropertyScopeInput, input, section::join(path, "input"));
      applySide(device, kAudioObjectPropertyScopeOutput, output, section::join(path, "output"));
      // Applied after the generated properties, so raw entries can override, break or remove what
      // the simpler members produced.
      if (auto* props = section::member(d, "properties"))
        applyPropertyEntries(device, *props, section::join(path, "properties"));
      // An empty object counts as having the side, while null does not. The first such device in
      // scenario order becomes the default unless "defaultInput" says otherwise.
      if (input && !input->is_null() && firstInput == kAudioObjectUnknown) firstInput = id;
      if (output && !output->is_null() && firstOutput == kAudioObjectUnknown) firstOutput = id;
      w.objects[id] = std::move(device);
      order.push_back(id);
    }
  }
  // Absent takes the first suitable device, null means that there is no default device, and a
  // number is used as given.
  auto defaultDevice = [&](const char* key, AudioObjectID fallback) {
    const json* v = section::member(audio, key);
    if (!v) return fallback;
    if (v->is_null()) return kAudioObjectUnknown;
    return static_cast<AudioObjectID>(section::asInteger(*v, section::join(root, key), 0, 0xffffffffLL));
  };
  w.objects[kAudioObjectSystemObject] =
      systemObject(order, defaultDevice("defaultInput", firstInput), defaultDevice("defaultOutput", firstOutput));
  if (auto* system = section::member(audio, "system")) {
    const std::string at = section::join(root, "system");
    section::requireObject(*system, at, {"properties"});
    // Comes after the system object is built, so entries here can replace its device list or
    // defaults.
    if (auto* props = section::member(*system, "properties"))
      applyPropertyEntries(w.objects[kAudioObjectSystemObject], *props, section::join(at, "properties"));
  }
  return w;
}

// The call log is cleared with the world, so calls recorded afterwards all refer to the new one.
void install(World world) {
  std::lock_guard lock(state().mutex);
  state().world = std::move(world);
  state().calls.clear();
}

// The section is parsed at once, where an error can still be thrown, and installed only when the
// returned function runs. The shared pointer keeps the closure copyable for std::function; since
// the world is moved out, the function is meant to run once.
[[maybe_unused]] const bool kRegistered = platform::sim::registerScenarioSection("audio", [](const json& audio) {
  auto world = std::make_shared<World>(parseAudio(audio));
  return std::function<void()>([world] { install(std::move(*world)); });
});

// ---- calls --------------------------------------------------------------------------------

using platform::sim::core_audio::Operation;

// The caller must hold the state's mutex. The status is handed back unchanged, so an operation can
// log and return in one expression.
OSStatus record(State& s, Operation op, AudioObjectID object, const AudioObjectPropertyAddress& address,
                OSStatus status) {
  constexpr std::size_t kKeptCalls = 100000;
  // Bounds the log's memory. At 100000 entries the oldest 50000 go, which leaves 50001 after the
  // new one; dropping half at a time avoids shifting the whole vector on each further call.
  if (s.calls.size() >= kKeptCalls) s.calls.erase(s.calls.begin(), s.calls.begin() + kKeptCalls / 2);
  s.calls.push_back({op, object, address, status});
  return status;
}

// Finds the property for an operation, or answers the status the lookup fails with.
Property* find(State& s, AudioObjectID object, const AudioObjectPropertyAddress& address, OSStatus* status) {
  // An unknown object and an unknown property give different statuses, and the object is checked
  // first. The status is written on each path. The returned pointer is only good while the mutex
  // is held, since a load can replace the whole world.
  auto o = s.world.objects.find(object);
  if (o == s.world.objects.end()) {
    *status = kAudioHardwareBadObjectError;
    return nullptr;
  }
  auto p = o->second.properties.find(keyOf(address));
  if (p == o->second.properties.end()) {
    *status = kAudioHardwareUnknownPropertyError;
    return nullptr;
  }
  *status = kAudioHardwareNoError;
  return &p->second;
}

}  // namespace

// Answers from the map alone: the call is not logged, no injected fault applies, and a property
// whose reads are set to fail still counts as present.
bool hasProperty(AudioObjectID object, const AudioObjectPropertyAddress& address) {
  platform::sim::ensureScenarioFromEnvironment();
  State& s = state();
  std::lock_guard lock(s.mutex);
  OSStatus status;
  return find(s, object, address, &status) != nullptr;
}

OSStatus getPropertyDataSize(AudioObjectID object, const AudioObjectPropertyAddress& address, uint32_t* outDataSize) {
  platform::sim::ensureScenarioFromEnvironment();
  // Asked before the lock and before the arguments are checked, so a call with a bad argument
  // consults the fault plan too. The argument error still wins over the injected one.
  const bool injected = platform::sim::faults::shouldFail(platform::sim::faults::Category::CoreAudio);
  State& s = state();
  std::lock_guard lock(s.mutex);
  auto done = [&](OSStatus st) { return record(s, Operation::SizeQuery, object, address, st); };
  if (outDataSize == nullptr) return done(kAudioHardwareIllegalOperationError);
  if (injected) return done(kAudioHardwareUnspecifiedError);
  OSStatus status;
  Property* p = find(s, object, address, &status);
  if (!p) return done(status);
  // A property's own fault comes after the lookup, so an unknown object or property keeps its
  // usual status. On any failure the output is left as it was.
  if (p->faults.size) return done(*p->faults.size);
  *outDataSize = p->reportedSize.value_or(static_cast<uint32_t>(p->bytes.size()));
  return done(kAudioHardwareNoError);
}

// ioDataSize carries the buffer's capacity in and the number of bytes copied out. It is changed
// only on success. The real length of the value counts here, even where the size query reports a
// different one.
OSStatus getPropertyData(AudioObjectID object, const AudioObjectPropertyAddress& address, uint32_t* ioDataSize,
                         void* outData) {
  platform::sim::ensureScenarioFromEnvironment();
  const bool injected = platform::sim::faults::shouldFail(platform::sim::faults::Category::CoreAudio);
  State& s = state();
  std::lock_guard lock(s.mutex);
  auto done = [&](OSStatus st) { return record(s, Operation::Read, object, address, st); };
  // A null buffer is accepted with size 0, since nothing would be written to it.
  if (ioDataSize == nullptr || (outData == nullptr && *ioDataSize > 0)) return done(kAudioHardwareIllegalOperationError);
  if (injected) return done(kAudioHardwareUnspecifiedError);
  OSStatus status;
  Property* p = find(s, object, address, &status);
  if (!p) return done(status);
  if (p->faults.read) return done(*p->faults.read);
  // A 4-byte scalar read into 2 bytes fails and copies nothing. A buffer of 8 bytes is fine: 4 are
  // copied and the size becomes 4.
  if (p->fixedSize && *ioDataSize < p->bytes.size()) return done(kAudioHardwareBadPropertySizeError);
  // A variable value is cut to fit: a list of three ids, 12 bytes, read into 8 bytes gives the
  // first two ids and size 8.
  const auto n = static_cast<uint32_t>(std::min<std::size_t>(*ioDataSize, p->bytes.size()));
  if (n > 0) std::memcpy(outData, p->bytes.data(), n);
  *ioDataSize = n;
  return done(kAudioHardwareNoError);
}

// A read-only property is a successful answer of false; an error status means that the question
// itself failed.
OSStatus isPropertySettable(AudioObjectID object, const AudioObjectPropertyAddress& address, bool* outIsSettable) {
  platform::sim::ensureScenarioFromEnvironment();
  const bool injected = platform::sim::faults::shouldFail(platform::sim::faults::Category::CoreAudio);
  State& s = state();
  std::lock_guard lock(s.mutex);
  auto done = [&](OSStatus st) { return record(s, Operation::SettableQuery, object, address, st); };
  if (outIsSettable == nullptr) return done(kAudioHardwareIllegalOperationError);
  if (injected) return done(kAudioHardwareUnspecifiedError);
  OSStatus status;
  Property* p = find(s, object, address, &status);
  if (!p) return done(status);
  if (p->faults.settable) return done(*p->faults.settable);
  *outIsSettable = p->settable;
  return done(kAudioHardwareNoError);
}

// The stored value changes only after all the checks have passed, so a refused write leaves the
// old one in place. Each outcome is logged with its status.
OSStatus setPropertyData(AudioObjectID object, const AudioObjectPropertyAddress& address, uint32_t dataSize,
                         const void* data) {
  platform::sim::ensureScenarioFromEnvironment();
  const bool injected = platform::sim::faults::shouldFail(platform::sim::faults::Category::CoreAudio);
  State& s = state();
  std::lock_guard lock(s.mutex);
  auto done = [&](OSStatus st) { return record(s, Operation::Write, object, address, st); };
  if (data == nullptr && dataSize > 0) return done(kAudioHardwareIllegalOperationError);
  if (injected) return done(kAudioHardwareUnspecifiedError);
  OSStatus status;
  Property* p = find(s, object, address, &status);
  if (!p) return done(status);
  // Checked before settable, so a scenario can choose the error even for a property that is
  // read-only.
  if (p->faults.write) return done(*p->faults.write);
  if (!p->settable) return done(kAudioHardwareIllegalOperationError);
  // Writes must match the length exactly, while reads only need enough room: 8 bytes written to a
  // 4-byte scalar are refused, so its size stays constant.
  if (p->fixedSize && dataSize != p->bytes.size()) return done(kAudioHardwareBadPropertySizeError);
  // A default device must be one of the devices.
  if (object == kAudioObjectSystemObject && (address.mSelector == kAudioHardwarePropertyDefaultInputDevice ||
                                             address.mSelector == kAudioHardwarePropertyDefaultOutputDevice)) {
    AudioObjectID device;
    std::memcpy(&device, data, sizeof device);
    // The system object is in the same map, so it has to be excluded by name. kAudioObjectUnknown
    // is refused as well, because no object is stored under it; a client cannot clear the default
    // this way.
    if (device == kAudioObjectSystemObject || !s.world.objects.count(device)) return done(kAudioHardwareBadObjectError);
  }
  const auto* bytes = static_cast<const uint8_t*>(data);
  p->bytes.assign(bytes, bytes + dataSize);
  return done(kAudioHardwareNoError);
}

}  // namespace platform::simulated::core_audio

namespace platform::sim::core_audio {

using namespace platform::core_audio;
using namespace platform::simulated::core_audio;

// Parses completely before installing, so a failed load leaves the current world and the call log
// alone. The error text is optional.
bool loadAudio(std::string_view sectionJson, std::string* error) {
  if (!platform::sim::simulatedBackendChosen()) {
    if (error) *error = platform::sim::notSimulatedReason();
    return false;
  }
  try {
    const auto parsed = nlohmann::json::parse(sectionJson);
    install(parseAudio(parsed));
    return true;
  } catch (const std::exception& e) {
    if (error) *error = e.what();
    return false;
  }
}

void resetAudio() {
  // On another backend this does nothing and, unlike loadAudio, gives no reason.
  if (platform::sim::simulatedBackendChosen()) install(defaultWorld());
}

namespace {
// Runs f on the property while the mutex is held, so f must not call anything that locks this
// state again. With create set, a missing property is added empty, but a missing object is never
// added: the result is false and f is not called.
template <typename F>
bool withProperty(AudioObjectID object, const AudioObjectPropertyAddress& address, bool create, F&& f) {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  auto o = s.world.objects.find(object);
  if (o == s.world.objects.end()) return false;
  auto p = o->second.properties.find(keyOf(address));
  if (p == o->second.properties.end()) {
    if (!create) return false;
    p = o->second.properties.emplace(keyOf(address), Property{}).first;
  }
  f(p->second);
  return true;
}
}  // namespace

// Replaces all four statuses at once, so a fault set earlier disappears unless it is passed again,
// and a default PropertyFaults clears them. The value stays as it is.
bool setPropertyFaults(AudioObjectID object, const AudioObjectPropertyAddress& address, const PropertyFaults& faults) {
  return withProperty(object, address, true, [&](Property& p) { p.faults = faults; });
}

// Drops a reported size so that the size query matches the new bytes again, but keeps any faults
// already set on the property.
bool setPropertyBytes(AudioObjectID object, const AudioObjectPropertyAddress& address, std::vector<uint8_t> bytes,
                      bool fixedSize, bool settable) {
  return withProperty(object, address, true, [&](Property& p) {
    p.bytes = std::move(bytes);
    p.fixedSize = fixedSize;
    p.settable = settable;
    p.reportedSize.reset();
  });
}

// False covers both a missing object and a missing property. Afterwards, lookups answer that the
// property is unknown.
bool removeProperty(AudioObjectID object, const AudioObjectPropertyAddress& address) {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  auto o = s.world.objects.find(object);
  return o != s.world.objects.end() && o->second.properties.erase(keyOf(address)) > 0;
}

// Returns a copy that later writes do not affect. It ignores read faults and logs nothing, so a
// test can inspect a value without disturbing what it measures. An empty vector means the property
// exists without bytes.
std::optional<std::vector<uint8_t>> propertyBytes(AudioObjectID object, const AudioObjectPropertyAddress& address) {
  std::optional<std::vector<uint8_t>> out;
  withProperty(object, address, false, [&](Property& p) { out = p.bytes; });
  return out;
}

// Needs exactly 4 bytes; a double or a list of two ids gives no value instead of a part of one.
std::optional<uint32_t> propertyUInt32(AudioObjectID object, const AudioObjectPropertyAddress& address) {
  auto bytes = propertyBytes(object, address);
  if (!bytes || bytes->size() != sizeof(uint32_t)) return std::nullopt;
  uint32_t value;
  std::memcpy(&value, bytes->data(), sizeof value);
  return value;
}

// Changes the bytes directly, without the settable, fault and known-device checks of
// setPropertyData and without a log entry. It can therefore stand for a change made by the system,
// including one to kAudioObjectUnknown.
void setDefaultDevice(bool output, AudioObjectID device) {
  const uint32_t selector =
      output ? kAudioHardwarePropertyDefaultOutputDevice : kAudioHardwarePropertyDefaultInputDevice;
  withProperty(kAudioObjectSystemObject, {selector, kAudioObjectPropertyScopeGlobal, 0}, true,
               [&](Property& p) { p.bytes = bytesOf(device); });
}

// A copy taken under the lock, so the caller can walk through it while other threads go on
// recording.
std::vector<Call> calls() {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  return s.calls;
}

// Empties the log but keeps the world, so a test can look at only the calls made after this point.
void clearCalls() {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  s.calls.clear();
}

}  // namespace platform::sim::core_audio
