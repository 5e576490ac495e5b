// libbrintel under CoreAudio and keychain faults: the devices JSON (synchronous and
// asynchronous), output mute, and the device identifier. Whatever single call fails (or
// every call from then on), each export returns one of its documented results, the
// asynchronous one calls back exactly once on the main thread, a failed mute changes
// nothing, and the device identifier the user already has survives.
#include "sweep.h"

#include <brintel.h>

#include <platform/sim/capture.h>
#include <platform/sim/keychain.h>

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <fstream>
#include <regex>
#include <set>
#include <string>

namespace reliability {
namespace {

namespace fs = std::filesystem;

// Runs exported audio and identifier calls through sweeps of injected faults and checks what each
// call returns and what state it leaves. A test describes its scenario as a Road: a name, a fault
// category, a step that loads the simulated desktop, a step that makes the call and, where needed,
// a step that judges the outcome. The steps receive a FaultPoint, and expectations that hold only
// without a fault are guarded by point.clean(). Callbacks are plain functions that record into
// static Deliveries, which preparation must clear, while the direct calls pass results between
// steps through shared pointers.
const json& deskSetupAudio() {
  // Speakers, a USB headset with both sides (default input), Bluetooth earbuds (default
  // output), one muted device, one the system keeps to itself, one without streams.
  static const json audio = {
      {"devices",
       {{{"id", 80}, {"name", "Speakers"}, {"manufacturer", "Apple Inc."}, {"transport", "bltn"},
         {"output", {{"channels", {2}}, {"volume", 0.4375}, {"mute", 0}}}},
        {{"id", 91}, {"name", "Headset"}, {"manufacturer", "GN Audio A/S"}, {"transport", "usb "},
         {"sampleRate", 16000},
         {"input", {{"channels", {1}}, {"volume", 0.8}, {"mute", 0}}},
         {"output", {{"channels", {2}}, {"volume", 0.6}, {"mute", 0}}}},
        {{"id", 103}, {"name", "AirPods Pro"}, {"manufacturer", "Apple Inc."}, {"transport", "blue"},
         {"input", {{"channels", {1}}, {"volume", 1.0}}},
         {"output", {{"channels", {2}}, {"volume", 0.5}, {"mute", 0}}}},
        {{"id", 112}, {"name", "Earbuds"}, {"transport", "blea"}, {"output", {{"channels", {2}}, {"mute", 1}}}},
        {{"id", 131}, {"name", "CADefaultDeviceAggregate"}, {"transport", "grup"}, {"aip2", 1},
         {"input", {{"channels", {1}}}}},
        {{"id", 160}, {"name", "Living Room"}, {"transport", "airp"}, {"alive", false}}}},
      {"defaultInput", 91},
      {"defaultOutput", 103}};
  return audio;
}

// Loading the whole desktop again puts the default output back to unmuted, which the mute roads
// rely on as their starting point.
void prepareAudio() { loadDesktop({{"audio", deskSetupAudio()}}); }

// ---- the devices JSON ----------------------------------------------------------------

void checkDevicesJson(const std::optional<std::string>& text, const FaultPoint& point) {
  // ASSERT macros return from this helper only, which is enough to keep the dereference below from
  // running on a missing value.
  ASSERT_TRUE(text.has_value()) << "the devices JSON is never null";
  // With exceptions turned off, malformed text gives a discarded value, which is not an object, so
  // the next line reports it as an ordinary test failure.
  auto value = json::parse(*text, nullptr, false);
  ASSERT_TRUE(value.is_object()) << *text;
  if (value.contains("error")) {
    // A one-line error object, laid out exactly like the fixed ones.
    ASSERT_EQ(value.size(), 1u) << *text;
    ASSERT_TRUE(value["error"].is_string());
    // Compares the raw text because parsing hides the layout: one space must follow the colon, as
    // in {"error": "Failed to get device list"}, while dump() supplies the quotes and escapes of
    // the message.
    EXPECT_EQ(*text, "{\"error\": " + value["error"].dump() + "}");
    static const std::set<std::string> causes = {"Failed to get device list size", "Failed to get device list"};
    EXPECT_TRUE(causes.count(value["error"].get<std::string>())) << *text;
    // An error object is acceptable only when a fault was injected; the clean run must produce the
    // device lists.
    EXPECT_FALSE(point.clean()) << *text;
    return;
  }
  static const std::set<std::string> topKeys = {"inputDevices", "outputDevices", "defaultInputDeviceID",
                                                "defaultOutputDeviceID"};
  // Optional members must be left out when they have no value, so a null member fails just as an
  // unknown key does.
  for (const auto& [key, member] : value.items()) {
    EXPECT_TRUE(topKeys.count(key)) << "unknown key " << key;
    EXPECT_FALSE(member.is_null()) << key << " is null";
  }
  // Either default may be absent. When present it must parse as unsigned, which rejects a negative
  // number as well as a string.
  for (const char* key : {"defaultInputDeviceID", "defaultOutputDeviceID"})
    if (value.contains(key)) { EXPECT_TRUE(value[key].is_number_unsigned()) << key; }
  static const std::set<std::string> transports = {"Bluetooth", "USB",  "Built-in", "AirPlay", "Thunderbolt",
                                                   "Virtual",   "PCI",  "FireWire", "Unknown"};
  // This set is wider than the clean result: 131 and 160 are in the setup but in neither clean
  // list. A fault may hide the property that excludes them, so they are tolerated here and ruled
  // out by the counts at the end.
  static const std::set<unsigned> known = {80, 91, 103, 112, 131, 160};
  for (const char* side : {"inputDevices", "outputDevices"}) {
    // Both arrays are required even if a fault leaves one of them empty.
    ASSERT_TRUE(value.contains(side) && value[side].is_array()) << *text;
    for (const auto& device : value[side]) {
      ASSERT_TRUE(device.is_object());
      for (const char* key : {"deviceID", "channels"})
        EXPECT_TRUE(device.contains(key) && device[key].is_number_integer()) << key;
      for (const char* key : {"name", "manufacturer"}) { EXPECT_TRUE(device.contains(key) && device[key].is_string()); }
      for (const char* key : {"isInput", "isOutput", "isDefault", "isAlive"})
        EXPECT_TRUE(device.contains(key) && device[key].is_boolean()) << key;
      EXPECT_TRUE(device.contains("sampleRate") && device["sampleRate"].is_number());
      EXPECT_TRUE(device.contains("transportType") && transports.count(device.value("transportType", "")));
      // Volume and mute are optional per device: the Earbuds in the setup, for example, have a
      // mute state but no volume.
      if (device.contains("volume")) { EXPECT_TRUE(device["volume"].is_number()); }
      if (device.contains("isMuted")) { EXPECT_TRUE(device["isMuted"].is_boolean()); }
      // A missing deviceID reads as 0, which is not a known identifier and so fails too.
      EXPECT_TRUE(known.count(device.value("deviceID", 0u))) << device.dump();
      // The list a device sits in decides which flag must be true. The headset has both sides, so
      // it can appear in both lists. Wrapping the literal in std::string makes this a comparison
      // of text and not of pointers.
      EXPECT_EQ(device.value(side == std::string("inputDevices") ? "isInput" : "isOutput", false), true);
    }
  }
  // Inputs are 91 and 103; outputs are 80, 91, 103 and 112. Changing deskSetupAudio means changing
  // these counts as well.
  if (point.clean()) {
    EXPECT_EQ(value["inputDevices"].size(), 2u);
    EXPECT_EQ(value["outputDevices"].size(), 4u);
  }
}

// The callback has no context argument, so onDevices and the road's steps meet in this one static
// record.
Deliveries<std::optional<std::string>>& devicesDeliveries() {
  static Deliveries<std::optional<std::string>> d;
  return d;
}
void onDevices(const char* text) {
  // A result string: the callback's owner frees it.
  devicesDeliveries().add(takeString(const_cast<char*>(text)));
}

// DeviceIdFaults builds on this fixture too, so setup added here also runs for the identifier
// tests.
class SystemFaults : public SweepTest {};

// Both exports are held to checkDevicesJson. The synchronous road judges inside its call step,
// while the asynchronous one has to wait for the delivery first.
TEST_F(SystemFaults, DevicesJsonUnderCoreAudioFaults) {
  const Road sync{"getAudioDevicesJSON", Category::CoreAudio, prepareAudio,
                  [](const FaultPoint& point) { checkDevicesJson(takeString(getAudioDevicesJSON()), point); }};
  EXPECT_GT(sweep(sync), 0);

  const Road async{"getAudioDevicesJSONAsync", Category::CoreAudio,
                   [] {
                     prepareAudio();
                     // The record outlives a single run of the road, so deliveries left from the
                     // previous run would break the count of exactly one.
                     devicesDeliveries().clear();
                   },
                   [](const FaultPoint&) {
                     getAudioDevicesJSONAsync(onDevices);
                     // Stops at the first delivery or when serveUntil gives up; the judging step
                     // then tells none, one and several apart.
                     serveUntil([] { return devicesDeliveries().count() > 0; });
                   },
                   [](const FaultPoint& point) {
                     // This has to stop the step on a wrong count, because front() below needs at
                     // least one value.
                     ASSERT_EQ(devicesDeliveries().count(), 1u) << "exactly one callback per request";
                     EXPECT_TRUE(devicesDeliveries().allOnMainThread());
                     checkDevicesJson(devicesDeliveries().values().front(), point);
                   }};
  EXPECT_GT(sweep(async), 0);
}

TEST_F(SystemFaults, MuteUnderCoreAudioFaultsChangesNothingWhenItFails) {
  struct Case {
    const char* name;
    // The state to set up before the call, and the state expected again if the call fails.
    bool mutedBefore;
    int32_t (*call)();
    // The state expected after the call reports success.
    bool mutes;
  };
  const Case cases[] = {{"muteAudio", false, muteAudio, true}, {"unmuteAudio", true, unmuteAudio, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Both lambdas copy the pointer and so see the same integer. The starting value of -9 is
    // neither of the accepted results.
    auto result = std::make_shared<int32_t>(-9);
    // Capturing c by reference is fine because the cases array outlives the road and its sweep.
    const Road road{c.name, Category::CoreAudio,
                    [&c] {
                      prepareAudio();
                      // Unmuting must start from a muted output, since otherwise a call that did
                      // nothing would look the same as one that worked.
                      if (c.mutedBefore) { ASSERT_EQ(muteAudio(), 1); }
                    },
                    [&c, result](const FaultPoint& point) {
                      *result = c.call();
                      EXPECT_TRUE(*result == 0 || *result == 1) << *result;
                      if (point.clean()) { EXPECT_EQ(*result, 1); }
                    },
                    [&c, result](const FaultPoint&) {
                      // Success shows in the state; failure leaves the state as it was.
                      const bool mutedNow = isAudioMuted() == 1;
                      // If muteAudio answers 1 the output must be muted, and if it answers 0 it
                      // must still be unmuted. For unmuteAudio, 1 means unmuted and 0 means still
                      // muted.
                      EXPECT_EQ(mutedNow, *result == 1 ? c.mutes : c.mutedBefore);
                    }};
    EXPECT_GT(sweep(road), 0);
  }

  // A fault may turn the answer into -1 for unknown, but never into 1, which would claim a mute
  // that is not there.
  const Road query{"isAudioMuted", Category::CoreAudio, prepareAudio, [](const FaultPoint& point) {
                     const int32_t state = isAudioMuted();
                     EXPECT_TRUE(state == -1 || state == 0) << state;  // the default output is not muted
                     if (point.clean()) { EXPECT_EQ(state, 0); }
                   }};
  EXPECT_GT(sweep(query), 0);
}

// ---- the device identifier -------------------------------------------------------------

constexpr const char* kBundle = "com.example.dictation";
// Later checks compare this text exactly, so a change of letter case would also count as losing
// the identifier.
constexpr const char* kUserId = "0F8C2A6E-3B1D-4C5E-9A7F-2D4B6C8E0A1B";

bool isUuid(const std::string& text) {
  // Checks only the 8-4-4-4-12 grouping of hex digits in either case, not the version or variant
  // digits. It is static so that the pattern is compiled once.
  static const std::regex pattern("^[0-9A-Fa-f]{8}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{12}$");
  return std::regex_match(text, pattern);
}

// A private Application Support directory and a keychain holding the user's identifier.
// ---- the recording-latency test ------------------------------------------------------

Deliveries<std::string>& latencyDeliveries() {
  static Deliveries<std::string> d;
  return d;
}
// The text is copied during the callback because the pointer is only borrowed, and takeString,
// which frees its argument, must not be used here.
void onLatency(const char* text) { latencyDeliveries().add(text ? text : ""); }  // borrowed

TEST_F(SystemFaults, LatencyTestUnderEngineStartFaultsReportsEveryDeviceOnce) {
  // Two microphones, each engine starting at once and hearing sound soon after.
  const json capture = {
      {"devices",
       {{{"name", "MacBook Pro Microphone"}, {"uniqueID", "BuiltIn"}},
        {{"name", "USB Headset"}, {"uniqueID", "USB:1"}, {"type", "external"}}}},
      {"discoveryDelay", 0},
      {"engine", {{"startDelay", 0.001}, {"signal", {{"silence", 0.02}, {"then", "sound"}, {"level", 0.3}}}}}};
  // The road copies the capture description, and its preparation loads it afresh and clears the
  // deliveries before a run.
  const Road road{"testAudioLatency", Category::CoreAudio,
                  [capture] {
                    loadDesktop({{"capture", capture}});
                    latencyDeliveries().clear();
                  },
                  [](const FaultPoint&) {
                    testAudioLatency(onLatency);
                    // The half-second pauses between devices and the per-device timeout
                    // run on the platform clock: move it along while serving the main loop.
                    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
                    // Two clocks are at work: the real one limits the wait to 30 seconds, while
                    // the simulated one advances 0.05 seconds a turn, so ten turns cover a
                    // half-second pause. If no callback comes, the loop ends and the count check
                    // fails.
                    while (latencyDeliveries().count() == 0 && std::chrono::steady_clock::now() < until) {
                      platform::RunLoop::main().runInMode(platform::RunLoopMode::Default, 0.005, false);
                      platform::clock::advance(0.05);
                    }
                  },
                  [](const FaultPoint& point) {
                    ASSERT_EQ(latencyDeliveries().count(), 1u) << "exactly one callback per request";
                    EXPECT_TRUE(latencyDeliveries().allOnMainThread());
                    const json result = json::parse(latencyDeliveries().values().front(), nullptr, false);
                    ASSERT_TRUE(result.is_object());
                    const json& devices = result["audioLatency"]["deviceResults"];
                    ASSERT_TRUE(devices.is_array());
                    ASSERT_EQ(devices.size(), 2u) << "every device is reported, failed or not";
                    for (const auto& device : devices) {
                      // A null error means the device was measured and needs a positive latency;
                      // otherwise the error holds text and the latency must be zero.
                      if (device["error"].is_null()) {
                        EXPECT_GT(device["totalLatency"].get<double>(), 0.0);
                      } else {
                        EXPECT_FALSE(point.clean()) << device.dump();
                        // Searching backwards from position 0 can match only at the start, so this
                        // is a prefix test that leaves the rest of the message free.
                        EXPECT_EQ(device["error"].get<std::string>().rfind("Failed to start audio engine: ", 0), 0u)
                            << device.dump();
                        EXPECT_EQ(device["totalLatency"], 0);
                      }
                    }
                    // Every engine stopped and let its audio thread go.
                    EXPECT_TRUE(serveUntil([] { return platform::sim::capture::runningAudioThreads() == 0; }, 5));
                  }};
  EXPECT_GT(sweep(road), 0);
}

// Gives each test its own data directory, so cache files do not leak between tests or touch the
// real home directory.
class DeviceIdFaults : public SystemFaults {
 protected:
  void SetUp() override {
    SystemFaults::SetUp();
    // mkdtemp replaces the six X characters in place, so the template must be a writable array and
    // is copied to root_ only afterwards.
    char pattern[] = "/tmp/reliability-home-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    root_ = pattern;
    ::setenv("XDG_DATA_HOME", root_.c_str(), 1);
  }
  void TearDown() override {
    ::unsetenv("XDG_DATA_HOME");
    // The error code overload keeps a failed cleanup from throwing out of TearDown.
    std::error_code ignored;
    fs::remove_all(root_, ignored);
    SystemFaults::TearDown();
  }

  // Joins the directory set in XDG_DATA_HOME with the bundle identifier that prepare() loads as
  // the host's, so the two must stay in step.
  std::string cachePath() const { return root_ + "/" + kBundle + "/device.cache"; }

  // The user's identifier in the keychain and in the cache file, as asked.
  void prepare(bool inKeychain, bool inFile) {
    json items = json::array();
    if (inKeychain) {
      items.push_back({{"service", std::string(kBundle) + ".deviceIdentifier"},
                       {"account", std::string(kBundle) + ".security.auth_key"},
                       {"text", kUserId}});
    }
    loadDesktop({{"hostBundleId", kBundle}, {"keychain", {{"items", items}}}});
    std::error_code ignored;
    // A cache file from an earlier run would give the keychain-only case a fallback it is meant to
    // lack.
    fs::remove_all(root_ + "/" + kBundle, ignored);
    if (inFile) {
      fs::create_directories(root_ + "/" + kBundle);
      // The temporary stream is closed at the end of this statement, so the file is complete
      // before the road makes its call.
      std::ofstream(cachePath(), std::ios::binary) << kUserId;
    }
  }

  // The identifier a call returns, and the one the next call returns once the keychain
  // answers again, must both be the user's. Only a call whose keychain read failed with no
  // cache file to fall back on may return a stand-in; the user's item is never replaced.
  Road road(const char* name, bool inKeychain, bool inFile) {
    // Carries the identifier from the call step to the judging step; both lambdas hold the same
    // string.
    auto first = std::make_shared<std::string>();
    return {name, Category::Keychain, [this, inKeychain, inFile] { prepare(inKeychain, inFile); },
            [first](const FaultPoint&) {
              const auto id = takeString(getDeviceId());
              ASSERT_TRUE(id.has_value());
              EXPECT_TRUE(isUuid(*id)) << *id;
              *first = *id;
            },
            [first, inFile](const FaultPoint& point) {
              const auto again = takeString(getDeviceId()).value_or("");
              // With the keychain as the only source, a faulted first call may differ from
              // kUserId, yet the second call below must still return it.
              if (inFile || point.clean()) { EXPECT_EQ(*first, kUserId) << "the call returned a stand-in"; }
              EXPECT_EQ(again, kUserId) << "the next call lost the user's identifier";
            }};
  }

  std::string root_;
};

TEST_F(DeviceIdFaults, TheUsersIdentifierSurvives) {
  struct Case {
    const char* name;
    bool inKeychain, inFile;
  };
  // Each case keeps the identifier in at least one place; with neither, there would be no user
  // identifier for the checks to find again.
  for (const Case& c : {Case{"keychain and file", true, true}, Case{"file only", false, true},
                        Case{"keychain only", true, false}}) {
    SCOPED_TRACE(c.name);
    EXPECT_GT(sweep(road(c.name, c.inKeychain, c.inFile)), 0);
  }
}

}  // namespace
}  // namespace reliability
