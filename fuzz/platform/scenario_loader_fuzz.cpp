// Feeds arbitrary bytes to the scenario loader.
//
// A refused scenario must say why and leave the desktop exactly as it was. An accepted one
// must give a desktop that every service answers about without crashing, hanging or
// leaking: the accessibility trees are walked (cycles and dangling parents included) with
// every attribute, multi-attribute and parameterised read, text ranges are set, keys are
// typed into the focused element, and the pasteboard, workspace, window list, audio
// hardware, power registry and keychain are read. The snapshot must be valid JSON.
//
// Run: fuzz_scenario_loader fuzz/platform/corpus/fuzz_scenario_loader
//      (add -dict=fuzz/platform/scenario.dict to start from the format's keys)
#include <platform/accessibility.h>
#include <platform/core_audio.h>
#include <platform/keychain.h>
#include <platform/pasteboard.h>
#include <platform/power.h>
#include <platform/sim/desktop.h>
#include <platform/workspace.h>

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace {

namespace ax = platform::ax;
namespace ca = platform::core_audio;
namespace sim = platform::sim;

// The desktop every input starts from: an application with a text field, a window list and
// a pasteboard item, so that a refused input has something to leave untouched.
constexpr const char* kBaseDesktop = R"({
  "applications": [{"pid": 501, "name": "TextEdit", "bundleId": "com.apple.TextEdit",
    "windows": [{"id": "w", "title": "Untitled", "windowNumber": 7, "position": [0, 25], "size": [800, 600],
                 "children": [{"id": "t", "role": "AXTextArea", "value": "base text", "selection": [4, 1]}]}],
    "focusedWindow": "w", "focusedElement": "t"}],
  "frontmost": 501,
  "pasteboard": {"items": [{"types": [{"type": "public.utf8-plain-text", "text": "base"}]}]}
})";

// Bounds that keep one input well under a millisecond's worth of work per element.
constexpr std::size_t kMaxElements = 200;
constexpr std::size_t kMaxNamesPerElement = 64;

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "fuzz_scenario_loader: %s\n", what);
  std::abort();
}

// Every element reachable from the applications and the system-wide element, each visited
// once (a scenario may make the tree cyclic through references and parents).
class Walker {
 public:
  void visit(const ax::ElementRef& element) {
    if (!element || queue_.size() + done_ >= kMaxElements) return;
    auto& bucket = seen_[ax::hash(element)];
    for (const auto& known : bucket)
      if (ax::equal(known, element)) return;
    bucket.push_back(element);
    queue_.push_back(element);
  }

  void run() {
    while (!queue_.empty()) {
      ax::ElementRef element = queue_.front();
      queue_.pop_front();
      ++done_;
      readAll(element);
    }
  }

 private:
  void collect(const ax::Value& value, int depth = 0) {
    if (depth > 8) return;
    if (const auto* e = value.get<ax::ElementRef>()) visit(*e);
    if (const auto* a = value.get<ax::Array>())
      for (const auto& member : *a) collect(member, depth + 1);
    // Every kind answers valueGetValue with the right type only.
    ax::Point p;
    ax::Size s;
    ax::Range r;
    ax::AXError e = 0;
    const bool isPoint = ax::valueGetValue(value, ax::kAXValueCGPointType, &p);
    const bool isSize = ax::valueGetValue(value, ax::kAXValueCGSizeType, &s);
    const bool isRange = ax::valueGetValue(value, ax::kAXValueCFRangeType, &r);
    const bool isError = ax::valueGetValue(value, ax::kAXValueAXErrorType, &e);
    if (isPoint + isSize + isRange + isError > 1) fail("one value answered as two AXValue kinds");
  }

  void readText(const ax::ElementRef& element) {
    std::optional<ax::Value> value;
    if (ax::copyAttributeValue(element, "AXNumberOfCharacters", &value) == ax::kAXErrorSuccess && value) {
      const int64_t* count = value->get<int64_t>();
      const int64_t n = count ? *count : 0;
      for (ax::Range r : {ax::Range{0, n}, ax::Range{n / 2, n - n / 2}, ax::Range{1, n}, ax::Range{n, 0},
                          ax::Range{-1, 2}, ax::Range{0, -1}, ax::Range{INT64_MAX, 1}}) {
        std::optional<ax::Value> text;
        ax::copyParameterizedAttributeValue(element, "AXStringForRange", ax::Value(r), &text);
      }
    }
    // Web-style markers: the element's whole range, its parts, and ranges across elements.
    std::optional<ax::Value> whole;
    if (ax::copyParameterizedAttributeValue(element, "AXTextMarkerRangeForUIElement", ax::Value(element), &whole) ==
            ax::kAXErrorSuccess &&
        whole) {
      if (const auto* range = whole->get<ax::TextMarkerRange>()) {
        std::optional<ax::Value> out;
        ax::copyParameterizedAttributeValue(element, "AXStringForTextMarkerRange", *whole, &out);
        ax::copyParameterizedAttributeValue(element, "AXLengthForTextMarkerRange", *whole, &out);
        auto start = ax::textMarkerRangeCopyStartMarker(*range);
        auto end = ax::textMarkerRangeCopyEndMarker(*range);
        ax::TextMarkerRange backwards = ax::textMarkerRangeCreate(end, start);
        ax::copyParameterizedAttributeValue(element, "AXStringForTextMarkerRange", ax::Value(backwards), &out);
        if (lastMarker_) {
          ax::TextMarkerRange mixed = ax::textMarkerRangeCreate(lastMarker_, end);
          ax::copyParameterizedAttributeValue(element, "AXStringForTextMarkerRange", ax::Value(mixed), &out);
        }
        lastMarker_ = start;
      }
    }
    std::optional<ax::Value> selected;
    if (ax::copyAttributeValue(element, "AXSelectedTextMarkerRange", &selected) == ax::kAXErrorSuccess && selected) {
      std::optional<ax::Value> out;
      ax::copyParameterizedAttributeValue(element, "AXStringForTextMarkerRange", *selected, &out);
    }
  }

  void readAll(const ax::ElementRef& element) {
    int32_t pid = 0;
    ax::getPid(element, &pid);
    std::vector<std::string> names;
    if (ax::copyAttributeNames(element, &names) != ax::kAXErrorSuccess) names.clear();
    if (names.size() > kMaxNamesPerElement) names.resize(kMaxNamesPerElement);
    for (const char* always : {"AXChildren", "AXParent", "AXWindows", "AXFocusedUIElement", "AXFocusedWindow",
                               "AXMainWindow", "AXTopLevelUIElement"}) {
      names.emplace_back(always);
    }
    for (const auto& name : names) {
      std::optional<ax::Value> value;
      if (ax::copyAttributeValue(element, name, &value) == ax::kAXErrorSuccess && value) collect(*value);
    }
    for (uint32_t options : {0u, 1u}) {
      std::vector<ax::Value> values;
      if (ax::copyMultipleAttributeValues(element, names, options, &values) == ax::kAXErrorSuccess) {
        if (values.size() != names.size()) fail("multi-attribute read gave a slot count other than asked");
        for (const auto& v : values) collect(v);
      }
    }
    readText(element);
  }

  std::unordered_map<std::size_t, std::vector<ax::ElementRef>> seen_;
  std::deque<ax::ElementRef> queue_;
  std::size_t done_ = 0;
  ax::TextMarkerRef lastMarker_;
};

// The focused text element's live state under range changes and typed keys.
void editFocusedText(uint64_t seed) {
  std::optional<ax::Value> focused;
  if (ax::copyAttributeValue(ax::createSystemWide(), "AXFocusedUIElement", &focused) == ax::kAXErrorSuccess &&
      focused) {
    if (const auto* element = focused->get<ax::ElementRef>()) {
      const auto a = static_cast<int64_t>(seed % 23) - 3;
      const auto b = static_cast<int64_t>((seed >> 8) % 17) - 5;
      ax::setAttributeValue(*element, "AXSelectedTextRange", ax::Value(ax::Range{a, b}));
      ax::setAttributeValue(*element, "AXSelectedText", ax::Value(std::string("\xF0\x9F\x91\x8D e\xCC\x81")));
      ax::setAttributeValue(*element, "AXSelectedTextRange", ax::Value(ax::Range{b, a}));
      ax::setAttributeValue(*element, "AXFocused", ax::Value(true));
    }
  }
  // A letter, Delete, Forward Delete, Left, Right, Return, Tab, then Command-A/C/X/V.
  static const int kKeys[] = {0, 51, 117, 123, 124, 36, 48, 51, 0};
  for (int key : kKeys) {
    sim::pressKey(key, true);
    sim::pressKey(key, false);
  }
  sim::pressKey(55, true);  // Command
  for (int key : {0, 8, 7, 9, 9}) {
    sim::pressKey(key, true);
    sim::pressKey(key, false);
  }
  sim::pressKey(55, false);
  // No tap runs on this desktop, so the window server delivers without the main loop.
  if (!sim::waitEventsDelivered(5.0)) fail("typed keys were not delivered");
}

void readPasteboard() {
  auto& board = platform::pasteboard::generalPasteboard();
  if (auto items = board.pasteboardItems()) {
    for (const auto& item : *items) {
      if (!item) continue;
      for (const auto& type : item->types()) item->dataForType(type);
    }
  }
  board.stringForType(platform::pasteboard::kTypeString);
  board.changeCount();
}

void readWorkspace() {
  namespace ws = platform::workspace;
  ws::frontmostApplication();
  for (const auto& app : ws::runningApplications()) {
    if (app.bundleIdentifier) ws::urlForApplicationWithBundleIdentifier(*app.bundleIdentifier);
    if (app.localizedName) ws::fullPathForApplication(*app.localizedName);
  }
  ws::copyOnScreenWindowInfo();
  ws::mainBundleIdentifier();
  ws::currentProcessIdentifier();
}

// Reads every property an audio client reads, with the size asked first and with buffers
// that are too small, and walks stream configurations only as far as the bytes returned.
void readAudio() {
  const ca::AudioObjectPropertyAddress devicesAddress{ca::kAudioHardwarePropertyDevices,
                                                      ca::kAudioObjectPropertyScopeGlobal, 0};
  uint32_t size = 0;
  std::vector<ca::AudioObjectID> devices;
  if (ca::getPropertyDataSize(ca::kAudioObjectSystemObject, devicesAddress, &size) == 0 && size <= 4096) {
    devices.resize(size / sizeof(ca::AudioObjectID));
    uint32_t io = static_cast<uint32_t>(devices.size() * sizeof(ca::AudioObjectID));
    if (ca::getPropertyData(ca::kAudioObjectSystemObject, devicesAddress, &io, devices.data()) != 0) devices.clear();
    if (io > devices.size() * sizeof(ca::AudioObjectID)) fail("a read reported more bytes than the buffer holds");
    devices.resize(io / sizeof(ca::AudioObjectID));
  }
  for (uint32_t selector : {ca::kAudioHardwarePropertyDefaultInputDevice, ca::kAudioHardwarePropertyDefaultOutputDevice}) {
    uint32_t id = 0, io = sizeof id;
    ca::getPropertyData(ca::kAudioObjectSystemObject, {selector, ca::kAudioObjectPropertyScopeGlobal, 0}, &io, &id);
  }
  const uint32_t selectors[] = {ca::kAudioObjectPropertyName,         ca::kAudioObjectPropertyManufacturer,
                                ca::kAudioDevicePropertyStreams,       ca::kAudioDevicePropertyTransportType,
                                ca::kAudioDevicePropertyNominalSampleRate, ca::kAudioDevicePropertyStreamConfiguration,
                                ca::kAudioDevicePropertyVolumeScalar,  ca::kAudioDevicePropertyMute,
                                ca::kAudioDevicePropertyDeviceIsAlive, ca::kAudioDevicePropertyPrivateToSystem};
  const uint32_t scopes[] = {ca::kAudioObjectPropertyScopeGlobal, ca::kAudioObjectPropertyScopeInput,
                             ca::kAudioObjectPropertyScopeOutput};
  for (std::size_t d = 0; d < devices.size() && d < 32; ++d) {
    for (uint32_t selector : selectors) {
      for (uint32_t scope : scopes) {
        const ca::AudioObjectPropertyAddress address{selector, scope, 0};
        ca::hasProperty(devices[d], address);
        bool settable = false;
        ca::isPropertySettable(devices[d], address, &settable);
        uint32_t want = 0;
        if (ca::getPropertyDataSize(devices[d], address, &want) != 0 || want > 65536) continue;
        for (uint32_t room : {want, want / 2, 4u, 1u}) {
          std::vector<uint8_t> buffer(room + 1);
          uint32_t io = room;
          if (ca::getPropertyData(devices[d], address, &io, buffer.data()) != 0) continue;
          if (io > room) fail("a read reported more bytes than the buffer holds");
          if (selector == ca::kAudioDevicePropertyStreamConfiguration && io >= ca::kAudioBufferListHeaderSize) {
            ca::AudioBufferList header;
            std::memcpy(&header, buffer.data(), ca::kAudioBufferListHeaderSize);
            const std::size_t fit = (io - ca::kAudioBufferListHeaderSize) / sizeof(ca::AudioBuffer);
            for (std::size_t i = 0; i < header.mNumberBuffers && i < fit; ++i) {
              ca::AudioBuffer b;
              std::memcpy(&b, buffer.data() + ca::kAudioBufferListHeaderSize + i * sizeof b, sizeof b);
            }
          }
        }
      }
    }
  }
}

void readPowerAndKeychain() {
  namespace pw = platform::power;
  if (pw::io_service_t service = pw::getMatchingService("IOPMrootDomain")) {
    pw::createCFProperty(service, "AppleClamshellState");
    pw::objectRelease(service);
  }
  std::optional<std::vector<uint8_t>> data;
  platform::keychain::copyMatchingData({"com.dictation.app.deviceIdentifier", "com.dictation.app.security.auth_key"},
                                       &data);
}

// Whether the accepted scenario asks accessibility calls to wait in real time: walking
// its trees could then take as long as the scenario says, which is not a fault.
bool waitsInRealTime(std::string_view text) {
  auto doc = nlohmann::json::parse(text, nullptr, false);
  if (!doc.is_object()) return false;
  auto section = doc.find("accessibility");
  return section != doc.end() && section->is_object() && section->value("costMode", std::string()) == "sleep";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (!sim::loadScenario(kBaseDesktop)) fail("the base desktop was refused");
  const std::string before = sim::snapshotJson();

  const sim::LoadResult result = sim::loadScenario(text);
  if (!result) {
    if (result.reason.empty()) fail("a refusal gave no reason");
    if (std::getenv("FUZZ_SCENARIO_VERBOSE")) std::fprintf(stderr, "refused: %s\n", result.reason.c_str());
    if (result.code != sim::kScenarioNotJson && result.code != sim::kScenarioInvalid) fail("unexpected refusal code");
    if (sim::snapshotJson() != before) fail("a refused scenario changed the desktop");
    return 0;
  }

  uint64_t seed = 1469598103934665603ull;
  for (std::size_t i = 0; i < size; ++i) seed = (seed ^ data[i]) * 1099511628211ull;

  readPasteboard();
  readWorkspace();
  readAudio();
  readPowerAndKeychain();
  if (!waitsInRealTime(text)) {
    Walker walker;
    walker.visit(ax::createSystemWide());
    for (const auto& app : platform::workspace::runningApplications()) walker.visit(ax::createApplication(app.processIdentifier));
    walker.run();
    editFocusedText(seed);
  }
  const std::string after = sim::snapshotJson();
  auto parsed = nlohmann::json::parse(after, nullptr, false);
  if (parsed.is_discarded() || !parsed.is_object()) fail("the snapshot is not a JSON object");
  return 0;
}
