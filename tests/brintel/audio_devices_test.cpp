// The audio devices as JSON: shipped device sets, fallbacks, error objects, hostile sizes.
#include <brintel.h>

#include <platform/core_audio.h>
#include <platform/sim/core_audio.h>

#include "test_support.h"

#include <atomic>
#include <cstdlib>
#include <thread>

namespace {

using brintel_test::DesktopTest;
using brintel_test::loadDesktop;
using brintel_test::loadDesktopFile;
using nlohmann::json;
namespace ca = platform::core_audio;

std::string devicesText() {
  char* text = getAudioDevicesJSON();
  EXPECT_NE(text, nullptr);
  std::string copy = text ? text : "";
  std::free(text);
  return copy;
}

json devices() {
  const std::string text = devicesText();
  auto parsed = json::parse(text, nullptr, false);
  EXPECT_FALSE(parsed.is_discarded()) << text;
  return parsed;
}

const json* findDevice(const json& list, uint32_t id) {
  for (const auto& d : list)
    if (d.value("deviceID", 0u) == id) return &d;
  return nullptr;
}

std::vector<uint32_t> ids(const json& list) {
  std::vector<uint32_t> out;
  for (const auto& d : list) out.push_back(d.at("deviceID").get<uint32_t>());
  return out;
}

// A desktop with one device (both sides unless the device says otherwise).
std::string oneDevice(const std::string& deviceFields, const std::string& audioFields = "") {
  return R"({"audio": {"devices": [{"id": 42, "name": "Test Device", "manufacturer": "Maker", "transport": "usb ",
             "input": {"channels": [1], "volume": 0.5, "mute": 0}, "output": {"channels": [2], "volume": 0.25, "mute": 1})" +
         (deviceFields.empty() ? "" : ", " + deviceFields) + "}]" + (audioFields.empty() ? "" : ", " + audioFields) +
         "}}";
}

class AudioDevices : public DesktopTest {};

TEST_F(AudioDevices, LaptopIsPrettyPrintedInDeclarationOrder) {
  loadDesktopFile("audio_laptop.json");
  EXPECT_EQ(devicesText(), R"({
  "inputDevices" : [
    {
      "deviceID" : 73,
      "name" : "MacBook Pro Microphone",
      "manufacturer" : "Apple Inc.",
      "transportType" : "Built-in",
      "isInput" : true,
      "isOutput" : false,
      "isDefault" : true,
      "sampleRate" : 48000,
      "channels" : 1,
      "volume" : 0.5,
      "isMuted" : false,
      "isAlive" : true
    }
  ],
  "outputDevices" : [
    {
      "deviceID" : 80,
      "name" : "MacBook Pro Speakers",
      "manufacturer" : "Apple Inc.",
      "transportType" : "Built-in",
      "isInput" : false,
      "isOutput" : true,
      "isDefault" : true,
      "sampleRate" : 48000,
      "channels" : 2,
      "volume" : 0.4375,
      "isMuted" : false,
      "isAlive" : true
    }
  ],
  "defaultInputDeviceID" : 73,
  "defaultOutputDeviceID" : 80
})");
}

TEST_F(AudioDevices, DeskSetupListsEveryUsableDeviceOnItsSides) {
  loadDesktopFile("audio_desk_setup.json");
  const json result = devices();
  // The hidden aggregate (131) and the device without streams (160) are left out.
  EXPECT_EQ(ids(result["inputDevices"]), (std::vector<uint32_t>{73, 91, 103, 120, 150}));
  EXPECT_EQ(ids(result["outputDevices"]), (std::vector<uint32_t>{80, 91, 103, 112, 120, 140, 150}));
  EXPECT_EQ(result["defaultInputDeviceID"], 91);
  EXPECT_EQ(result["defaultOutputDeviceID"], 103);

  // A two-sided device is the same record in both lists, described by its input side.
  for (uint32_t id : {91u, 103u, 120u, 150u})
    EXPECT_EQ(*findDevice(result["inputDevices"], id), *findDevice(result["outputDevices"], id)) << id;
  const json& headset = *findDevice(result["inputDevices"], 91);
  EXPECT_EQ(headset["transportType"], "USB");
  EXPECT_EQ(headset["channels"], 1);
  EXPECT_DOUBLE_EQ(headset["volume"].get<double>(), 0.8);
  EXPECT_EQ(headset["isMuted"], false);
  EXPECT_EQ(headset["sampleRate"], 16000);
  EXPECT_TRUE(headset["isDefault"]);

  // Default output only, yet default in both lists; its input side has no mute control.
  const json& airpods = *findDevice(result["inputDevices"], 103);
  EXPECT_EQ(airpods["transportType"], "Bluetooth");
  EXPECT_TRUE(airpods["isDefault"]);
  EXPECT_FALSE(airpods.contains("isMuted"));
  EXPECT_EQ(airpods["volume"], 1);

  const json& earbuds = *findDevice(result["outputDevices"], 112);
  EXPECT_EQ(earbuds["transportType"], "Bluetooth");  // the low-energy code
  EXPECT_EQ(earbuds["isMuted"], true);
  EXPECT_FALSE(earbuds["isDefault"]);

  // Two input buffers of one channel each; no volume or mute control at all.
  const json& aggregate = *findDevice(result["inputDevices"], 120);
  EXPECT_EQ(aggregate["transportType"], "Unknown");
  EXPECT_EQ(aggregate["channels"], 2);
  EXPECT_FALSE(aggregate.contains("volume"));
  EXPECT_FALSE(aggregate.contains("isMuted"));

  EXPECT_EQ((*findDevice(result["outputDevices"], 140))["transportType"], "Unknown");  // HDMI
  EXPECT_EQ((*findDevice(result["outputDevices"], 150))["transportType"], "Virtual");
  EXPECT_EQ(devicesText().find("null"), std::string::npos);
}

TEST_F(AudioDevices, TransportCodesMapToTheirNames) {
  const std::pair<const char*, const char*> table[] = {
      {"blue", "Bluetooth"}, {"blea", "Bluetooth"}, {"usb ", "USB"},      {"bltn", "Built-in"},
      {"airp", "AirPlay"},   {"thun", "Thunderbolt"}, {"virt", "Virtual"}, {"pci ", "PCI"},
      {"1394", "FireWire"},  {"grup", "Unknown"},   {"hdmi", "Unknown"},  {"dprt", "Unknown"},
  };
  for (const auto& [code, name] : table) {
    SCOPED_TRACE(code);
    loadDesktop(R"({"audio": {"devices": [{"id": 7, "transport": ")" + std::string(code) +
                R"(", "output": {}}]}})");
    EXPECT_EQ(devices()["outputDevices"][0]["transportType"], name);
  }
}

// One property broken a given way, and what the device record shows for it.
struct PropertyCase {
  const char* name;
  std::string deviceFields;
  const char* key;
  json expected;  // null: the key is absent
};

TEST_F(AudioDevices, UnreadablePropertiesFallBack) {
  const std::vector<PropertyCase> table = {
      {"name missing", R"("name": null)", "name", "Unknown Name"},
      {"name empty", R"("name": "")", "name", "Unknown Name"},
      {"name not UTF-8", R"("properties": [{"selector": "lnam", "hex": "ff fe 41"}])", "name", "Unknown Name"},
      {"name read fails", R"("properties": [{"selector": "lnam", "readStatus": "who?"}])", "name", "Unknown Name"},
      {"name size fails", R"("properties": [{"selector": "lnam", "sizeStatus": -1}])", "name", "Unknown Name"},
      {"name size huge", R"("properties": [{"selector": "lnam", "reportedSize": 4294967295}])", "name",
       "Unknown Name"},
      {"name size too small", R"("properties": [{"selector": "lnam", "reportedSize": 4}])", "name", "Test"},
      {"manufacturer missing", R"("manufacturer": null)", "manufacturer", "Unknown Manufacturer"},
      {"transport missing", R"("transport": null)", "transportType", "Unknown"},
      {"transport two bytes", R"("properties": [{"selector": "tran", "hex": "7573"}])", "transportType", "Unknown"},
      {"sample rate missing", R"("sampleRate": null)", "sampleRate", 0},
      {"sample rate not a number", R"("sampleRate": "nan")", "sampleRate", 0},
      {"sample rate infinite", R"("sampleRate": "inf")", "sampleRate", 0},
      {"sample rate as 32 bits", R"("properties": [{"selector": "nsrt", "uint32": 48000}])", "sampleRate", 0},
      {"volume not a number", R"("properties": [{"selector": "volm", "scope": "inpt", "float32": "nan"}])", "volume",
       nullptr},
      {"volume unreadable", R"("properties": [{"selector": "volm", "scope": "inpt", "readStatus": "who?"}])",
       "volume", nullptr},
      {"mute reads 2", R"("properties": [{"selector": "mute", "scope": "inpt", "uint32": 2}])", "isMuted", false},
      {"mute reads 1", R"("properties": [{"selector": "mute", "scope": "inpt", "uint32": 1}])", "isMuted", true},
      {"mute unreadable", R"("properties": [{"selector": "mute", "scope": "inpt", "absent": true}])", "isMuted",
       nullptr},
      {"alive reads 2", R"("alive": 2)", "isAlive", false},
      {"alive unreadable", R"("alive": null)", "isAlive", false},
      {"private flag 2 keeps the device", R"("aip2": 2)", "deviceID", 42},
      {"private flag unreadable", R"("properties": [{"selector": "aip2", "readStatus": "!obj"}])", "deviceID", 42},
      // Stream configurations that lie about their size.
      {"more buffers claimed than present",
       R"("properties": [{"selector": "slay", "scope": "inpt", "bufferList": {"channels": [2], "numberBuffers": 9}}])",
       "channels", 2},
      {"size cuts the second buffer",
       R"("properties": [{"selector": "slay", "scope": "inpt", "bufferList": {"channels": [1, 4]}, "reportedSize": 24}])",
       "channels", 1},
      {"size not a multiple of a buffer",
       R"("properties": [{"selector": "slay", "scope": "inpt", "bufferList": {"channels": [1, 4]}, "reportedSize": 30}])",
       "channels", 1},
      {"size below the header",
       R"("properties": [{"selector": "slay", "scope": "inpt", "bufferList": {"channels": [3]}, "reportedSize": 6}])",
       "channels", 0},
      {"size zero", R"("properties": [{"selector": "slay", "scope": "inpt", "reportedSize": 0}])", "channels", 0},
      {"size huge", R"("properties": [{"selector": "slay", "scope": "inpt", "reportedSize": 4294967295}])",
       "channels", 0},
      {"configuration unreadable", R"("properties": [{"selector": "slay", "scope": "inpt", "readStatus": "!siz"}])",
       "channels", 0},
  };
  for (const auto& row : table) {
    SCOPED_TRACE(row.name);
    loadDesktop(oneDevice(row.deviceFields));
    const json result = devices();
    ASSERT_EQ(result["inputDevices"].size(), 1u);
    const json& device = result["inputDevices"][0];
    if (row.expected.is_null()) {
      EXPECT_FALSE(device.contains(row.key));
    } else {
      EXPECT_EQ(device[row.key], row.expected);
    }
    EXPECT_EQ(device, result["outputDevices"][0]);
  }
}

TEST_F(AudioDevices, DevicesWithoutStreamsOrMarkedPrivateAreLeftOut) {
  loadDesktop(R"({"audio": {"devices": [
      {"id": 5, "name": "no streams"},
      {"id": 6, "name": "private", "aip2": 1, "output": {}},
      {"id": 7, "name": "streams unreadable", "output": {},
       "properties": [{"selector": "stm#", "scope": "outp", "sizeStatus": "!obj"}]},
      {"id": 8, "name": "input only", "input": {}}]}})");
  const json result = devices();
  EXPECT_EQ(ids(result["inputDevices"]), std::vector<uint32_t>{8});
  EXPECT_TRUE(result["outputDevices"].empty());
}

TEST_F(AudioDevices, DefaultsThatCannotBeReadMarkNothingOnTheirSide) {
  const std::string set = R"({"audio": {"defaultInput": 10, "defaultOutput": 11, "devices": [
      {"id": 10, "input": {}}, {"id": 11, "output": {}}],
      "system": {"properties": [{"selector": "dIn ", "readStatus": "who?"}]}}})";
  loadDesktop(set);
  json result = devices();
  EXPECT_FALSE(result.contains("defaultInputDeviceID"));
  EXPECT_EQ(result["defaultOutputDeviceID"], 11);
  EXPECT_FALSE(result["inputDevices"][0]["isDefault"]);
  EXPECT_TRUE(result["outputDevices"][0]["isDefault"]);

  // The same when the platform fails the very first read (the default input).
  loadDesktop(R"({"audio": {"defaultInput": 10, "devices": [{"id": 10, "input": {}}]}})");
  platform::sim::faults::failNth(platform::sim::faults::Category::CoreAudio, 1, false);
  result = devices();
  EXPECT_FALSE(result.contains("defaultInputDeviceID"));
  EXPECT_FALSE(result["inputDevices"][0]["isDefault"]);
}

TEST_F(AudioDevices, EmptySystemGivesEmptyListsAndTheDefaultsItHas) {
  loadDesktop(R"({"audio": {"devices": []}})");
  EXPECT_EQ(devices(), json::parse(R"({"inputDevices": [], "outputDevices": [],
                                       "defaultInputDeviceID": 0, "defaultOutputDeviceID": 0})"));
}

TEST_F(AudioDevices, DeviceListFailuresAreOneLineErrorObjects) {
  const std::pair<const char*, const char*> table[] = {
      {R"({"selector": "dev#", "sizeStatus": "!obj"})", R"({"error": "Failed to get device list size"})"},
      {R"({"selector": "dev#", "reportedSize": 4294967292})", R"({"error": "Failed to get device list size"})"},
      {R"({"selector": "dev#", "readStatus": -10})", R"({"error": "Failed to get device list"})"},
  };
  for (const auto& [entry, expected] : table) {
    SCOPED_TRACE(entry);
    loadDesktop(oneDevice("", R"("system": {"properties": [)" + std::string(entry) + "]}"));
    EXPECT_EQ(devicesText(), expected);
  }
}

TEST_F(AudioDevices, DeviceListSizesAreNeverTrustedBeyondTheData) {
  const std::string devicesJson = R"("devices": [{"id": 20, "output": {}}, {"id": 21, "output": {}}])";
  const std::pair<int, std::vector<uint32_t>> table[] = {
      {0, {}},              // nothing to read
      {3, {}},              // less than one identifier
      {7, {20}},            // not a multiple of four: whole identifiers only
      {8, {20, 21}},        // exact
      {64, {20, 21}},       // devices went away between size and read: no phantom identifiers
  };
  for (const auto& [size, expected] : table) {
    SCOPED_TRACE(size);
    loadDesktop(R"({"audio": {)" + devicesJson + R"(, "system": {"properties": [{"selector": "dev#", "reportedSize": )" +
                std::to_string(size) + "}]}}}");
    EXPECT_EQ(ids(devices()["outputDevices"]), expected);
  }
}

TEST_F(AudioDevices, AsyncExportCallsBackOnceOnTheMainThreadWithTheSameText) {
  loadDesktopFile("audio_desk_setup.json");
  static std::atomic<int> calls{0};
  static std::atomic<bool> onMain{true};
  static std::string received;
  calls = 0;
  getAudioDevicesJSONAsync([](const char* text) {
    onMain = onMain && platform::isMainThread();
    received = text ? text : "";
    std::free(const_cast<char*>(text));
    ++calls;
  });
  ASSERT_TRUE(brintel_test::serveMainUntil([] { return calls.load() > 0; }));
  platform::drainGlobalQueues();
  platform::RunLoop::main().runInMode(platform::RunLoopMode::Default, 0.05, false);
  EXPECT_EQ(calls, 1);
  EXPECT_TRUE(onMain);
  EXPECT_EQ(received, devicesText());
  getAudioDevicesJSONAsync(nullptr);  // no callback, nothing to do
}

TEST_F(AudioDevices, ConcurrentCallsShareNothing) {
  loadDesktopFile("audio_desk_setup.json");
  const std::string expected = devicesText();
  std::vector<std::thread> threads;
  std::atomic<int> mismatches{0};
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 20; ++i)
        if (devicesText() != expected) ++mismatches;
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(mismatches, 0);
}

}  // namespace
