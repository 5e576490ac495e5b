// libbrintel's audio exports on the real Linux backend (DN_PLATFORM=linux) against the
// private PulseAudio server: the device JSON, output mute, the recording-latency test,
// and the documented failures when the server is killed.
#include <brintel.h>

#include <platform/dispatch.h>

#include "pulse_desktop.h"

#include <nlohmann/json.hpp>

#include <mutex>

namespace {

using namespace pulse_test;
using nlohmann::json;

// The caller owns the returned text, so it is freed once parsed. A null return becomes a JSON null
// and malformed text a discarded value, because parse exceptions are off; neither is an object, so
// the first test's is_object check reports both.
json devicesJson() {
  char* text = getAudioDevicesJSON();
  if (!text) return nullptr;
  json parsed = json::parse(text, nullptr, false);
  std::free(text);
  return parsed;
}

// The result points into `list` and lives no longer than it does. The hotplug checks below search
// a temporary, so they only compare the pointer with nullptr. An entry without a name is treated
// as having an empty one.
const json* byName(const json& list, const std::string& name) {
  for (const auto& d : list)
    if (d.value("name", "") == name) return &d;
  return nullptr;
}

// Guards gTexts. The latency callback receives nothing but the text, so what it delivers has to be
// kept in globals.
std::mutex gMutex;
std::vector<std::string> gTexts;
// Copies the text, so nothing depends on the pointer after the callback returns. Null is stored as
// an empty string and still counts as a delivery.
void collect(const char* text) {
  std::lock_guard lock(gMutex);
  gTexts.push_back(text ? text : "");
}
std::size_t delivered() {
  std::lock_guard lock(gMutex);
  return gTexts.size();
}

// gTexts outlives each test, and a text left by an earlier one would upset the wait for
// `delivered() == 1`.
void forgetDeliveries() {
  std::lock_guard lock(gMutex);
  gTexts.clear();
}

// PulseAudio lists a client's recording stream as a source output, so a non-empty list means that
// somebody is recording.
bool recording() { return !shell("pactl list short source-outputs").out.empty(); }

using BrintelOnPulse = PulseDesktop;

TEST_F(BrintelOnPulse, DeviceJsonListsSinksAndSourcesByDescription) {
  const json j = devicesJson();
  ASSERT_TRUE(j.is_object() && !j.contains("error")) << j.dump();
  const json* out = byName(j["outputDevices"], "Test Null Output");
  const json* pipe = byName(j["inputDevices"], "Test Pipe Input");
  const json* nullIn = byName(j["inputDevices"], "Test Null Input");
  ASSERT_TRUE(out && pipe && nullIn) << j.dump(2);
  // PulseAudio gives each sink a monitor source; these must not show up as devices, which leaves
  // the pipe and the null input as the two inputs counted next.
  for (const auto* side : {&j["inputDevices"], &j["outputDevices"]})
    for (const auto& d : *side) EXPECT_EQ(d["name"].get<std::string>().rfind("Monitor of", 0), std::string::npos);
  EXPECT_EQ(j["inputDevices"].size(), 2u);
  EXPECT_EQ(j["defaultOutputDeviceID"], (*out)["deviceID"]);
  EXPECT_EQ(j["defaultInputDeviceID"], (*pipe)["deviceID"]);
  EXPECT_TRUE((*out)["isDefault"]);
  EXPECT_TRUE((*pipe)["isDefault"]);
  EXPECT_FALSE((*nullIn)["isDefault"]);
  EXPECT_EQ((*pipe)["sampleRate"], 48000.0);
  EXPECT_EQ((*pipe)["channels"], 1);
  EXPECT_EQ((*out)["transportType"], "Virtual");
  EXPECT_EQ((*out)["manufacturer"], "Unknown Manufacturer");
  EXPECT_TRUE((*out)["isAlive"]);
  EXPECT_TRUE((*out).contains("isMuted") && (*out).contains("volume"));

  const Shell loaded = shell("pactl load-module module-null-sink sink_name=dn_hot sink_properties=device.description=Hotplugged");
  ASSERT_EQ(loaded.status, 0);
  EXPECT_NE(byName(devicesJson()["outputDevices"], "Hotplugged"), nullptr);
  // load-module prints the index of the new module, which is what unload-module takes.
  shell("pactl unload-module " + loaded.out);
  EXPECT_EQ(byName(devicesJson()["outputDevices"], "Hotplugged"), nullptr);
}

TEST_F(BrintelOnPulse, MuteAudioDrivesTheDefaultSink) {
  testing::internal::CaptureStdout();
  EXPECT_EQ(muteAudio(), 1);
  // pactl gives the server's own view of the mute, independent of what the exports report.
  EXPECT_EQ(shell("pactl get-sink-mute @DEFAULT_SINK@").out, "Mute: yes\n");
  EXPECT_EQ(isAudioMuted(), 1);
  EXPECT_EQ(unmuteAudio(), 1);
  EXPECT_EQ(shell("pactl get-sink-mute @DEFAULT_SINK@").out, "Mute: no\n");
  EXPECT_EQ(isAudioMuted(), 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "System audio muted successfully.\nSystem audio unmuted successfully.\n");
}

TEST_F(BrintelOnPulse, LatencyTestTimesTheFedTone) {
  Feeder feeder;
  ASSERT_TRUE(feeder.ok());
  // Silence until the recording runs, then 0.4 s more of it, then the tone.
  std::thread toneLater([&] {
    // The extra silence separates the two outcomes: a latency taken at the first silent data would
    // fall short of the 100 ms demanded at the end, one taken at the tone would not. The tone
    // starts even if no recording shows up in 10 s, so the thread ends.
    if (eventually(recording, 10.0)) std::this_thread::sleep_for(std::chrono::milliseconds(400));
    feeder.startTone();
  });
  forgetDeliveries();
  testing::internal::CaptureStdout();
  testAudioLatency(collect);
  const bool done = platform::runMainUntil([] { return delivered() == 1; }, 30.0);
  // Joined before the ASSERT on `done`, which may return early: destroying a joinable thread
  // terminates the process.
  toneLater.join();
  testing::internal::GetCapturedStdout();
  ASSERT_TRUE(done);
  const json j = json::parse(gTexts.at(0));
  const json& results = j["audioLatency"]["deviceResults"];
  ASSERT_EQ(results.size(), 2u) << j.dump(2);
  EXPECT_EQ(j["deviceLatency"]["deviceCount"], 2);
  for (const auto& r : results) {
    EXPECT_TRUE(r["error"].is_null()) << r.dump();
    EXPECT_GT(r["deviceStartupTime"].get<double>(), 0.0);
  }
  // The first test heard the tone, not the silence before it.
  EXPECT_GE(results[0]["audioDataLatency"].get<double>(), 100.0) << results[0].dump();
}

TEST_F(BrintelOnPulse, ServerKilledDuringADeviceListGivesTheErrorObject) {
  // Frozen first, the server cannot answer the listing before the kill arrives.
  ASSERT_EQ(pulseScript("freeze").status, 0);
  json j;
  const auto start = Clock::now();
  std::thread listing([&] { j = devicesJson(); });
  ASSERT_EQ(pulseScript("kill").status, 0);
  listing.join();
  EXPECT_LT(secondsSince(start), 3 * kBoundSeconds);
  EXPECT_EQ(j, json({{"error", "Failed to get device list size"}}));
  testing::internal::CaptureStdout();
  // An unknown mute state is -1, distinct from 0 for not muted, while muteAudio reports failure as
  // 0.
  EXPECT_EQ(isAudioMuted(), -1);
  EXPECT_EQ(muteAudio(), 0);
  testing::internal::GetCapturedStdout();
  ASSERT_EQ(pulseScript("restart").status, 0);
}

TEST_F(BrintelOnPulse, ServerKilledDuringALatencyTestTimesOut) {
  Feeder feeder;  // silence only: the test waits for sound when the server dies
  ASSERT_TRUE(feeder.ok());
  std::thread killer([] {
    // Waiting for the recording stream puts the kill inside the first device's test, not before
    // it.
    if (eventually(recording, 10.0)) pulseScript("kill");
  });
  forgetDeliveries();
  testing::internal::CaptureStdout();
  testAudioLatency(collect);
  const bool done = platform::runMainUntil([] { return delivered() == 1; }, 30.0);
  killer.join();
  testing::internal::GetCapturedStdout();
  ASSERT_TRUE(done);
  const json j = json::parse(gTexts.at(0));
  const json& results = j["audioLatency"]["deviceResults"];
  // Losing the server does not cut the report short: both inputs still get a result, each with its
  // own error.
  ASSERT_EQ(results.size(), 2u) << j.dump(2);
  EXPECT_EQ(results[0]["error"], "Test timeout");
  // The next device finds no server at all.
  EXPECT_EQ(results[1]["error"], "Audio input node has no input ports");
  ASSERT_EQ(pulseScript("restart").status, 0);
}

}  // namespace
