// Recording-latency tests: discovery timing, sequential device tests, timeouts driven by
// the platform clock, engine failures, the JSON's sorted keys.
#include <brintel.h>

#include <platform/clock.h>
#include <platform/sim/capture.h>

#include "test_support.h"

#include <mutex>
#include <regex>
#include <thread>

namespace {

using brintel_test::DesktopTest;
using brintel_test::loadDesktop;
using nlohmann::json;
using nlohmann::ordered_json;
using Kind = platform::sim::capture::EngineEvent::Kind;

// What the borrowed-string callback saw.
struct Delivery {
  // A copy, since the callback's string is only borrowed for the length of the call.
  std::string text;
  bool onMain = false;
  std::thread::id thread;
};
// Guards gDeliveries, because the callback may run on a different thread from the one that reads
// the list.
std::mutex gMutex;
std::vector<Delivery> gDeliveries;

// The callback type has no context argument, so results go to globals. Thread facts are taken
// here, inside the callback, as they cannot be recovered later. A null text is kept as an empty
// string.
void collect(const char* text) {
  std::lock_guard lock(gMutex);
  gDeliveries.push_back({text ? text : "", platform::isMainThread(), std::this_thread::get_id()});
}

std::size_t deliveries() {
  std::lock_guard lock(gMutex);
  return gDeliveries.size();
}

// Every object's keys in sorted order, at every depth.
bool keysSorted(const ordered_json& value) {
  // Only ordered_json can show this: it keeps the order of the text, while plain json sorts keys
  // itself and would make the check pass every time.
  if (value.is_object()) {
    std::string previous;
    bool first = true;
    for (const auto& [key, member] : value.items()) {
      // The comparison is strict and bytewise, so upper-case letters sort before lower-case ones:
      // "deviceUID" comes before "deviceUid".
      if (!first && !(previous < key)) return false;
      previous = key;
      first = false;
      if (!keysSorted(member)) return false;
    }
  }
  // Array elements keep their own order; only the objects inside them are checked.
  if (value.is_array())
    for (const auto& element : value)
      if (!keysSorted(element)) return false;
  return true;
}

// Accepts whole seconds in UTC, such as 2024-01-02T03:04:05Z. Fractions of a second or a numeric
// offset do not match.
bool isTimestamp(const json& value) {
  static const std::regex pattern(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ$)");
  return value.is_string() && std::regex_match(value.get<std::string>(), pattern);
}

// Progress lines without the one-time line of the monitor's creation.
std::vector<std::string> progress(const std::vector<std::string>& lines) {
  // That line appears only in whichever test creates the monitor first. Dropping it lets exact
  // comparisons hold in any test order.
  std::vector<std::string> out;
  for (const auto& line : lines)
    if (line != "[AudioMonitor] macOS audio monitor initialization completed") out.push_back(line);
  return out;
}

// Delays are in seconds, while the results report milliseconds: a startDelay of 0.02 must show up
// as at least 20. The signal starts with 0.05 of silence, then sound at level 0.25.
const char* kTwoMicrophones = R"({"capture": {"devices": [
    {"name": "MacBook Pro Microphone", "uniqueID": "BuiltInMicrophoneDevice", "manufacturer": "Apple Inc.",
     "modelID": "Digital Mic", "type": "microphone"},
    {"name": "Jabra Evolve2 40", "uniqueID": "AppleUSBAudioEngine:Jabra:1", "manufacturer": "GN Audio A/S",
     "modelID": "Evolve2 40", "type": "external"}],
  "discoveryDelay": 0.01,
  "engine": {"startDelay": 0.02, "signal": {"silence": 0.05, "then": "sound", "level": 0.25}}}})";

class Latency : public DesktopTest {
 protected:
  void SetUp() override {
    DesktopTest::SetUp();
    std::lock_guard lock(gMutex);
    // The list is global and outlives each fixture, so deliveries of an earlier test would
    // otherwise count here.
    gDeliveries.clear();
  }
  void TearDown() override {
    // Every engine of the test has stopped and let go of its tap.
    EXPECT_TRUE(brintel_test::serveMainUntil([] { return platform::sim::capture::runningAudioThreads() == 0; }, 5));
    DesktopTest::TearDown();
  }

  // Serves the main run loop, moving the platform clock forward by `step` each turn, until
  // the callback has run.
  static bool serveUntilDelivered(double step) {
    // The limit uses the real steady clock, not the platform clock that this loop pushes forward,
    // so a callback that never comes ends the wait after 30 real seconds.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (deliveries() == 0) {
      if (std::chrono::steady_clock::now() > until) return false;
      // Waits at most 5 ms of real time per turn. With a step of 0.1, platform time therefore runs
      // far ahead of real time and long timeouts pass quickly.
      platform::RunLoop::main().runInMode(platform::RunLoopMode::Default, 0.005, false);
      platform::clock::advance(step);
    }
    return true;
  }

  static Delivery only() {
    std::lock_guard lock(gMutex);
    // More than one delivery is a failure too; with none, an empty Delivery is returned rather
    // than reading the front of an empty list.
    EXPECT_EQ(gDeliveries.size(), 1u);
    return gDeliveries.empty() ? Delivery{} : gDeliveries.front();
  }
};

TEST_F(Latency, DeviceListIsTimedAndReportedOnTheCallingThread) {
  // Three devices, one of them a camera with video media. It must be left out, so the expected
  // count is 2.
  loadDesktop(R"({"capture": {"devices": [
      {"name": "MacBook Pro Microphone", "uniqueID": "BuiltInMicrophoneDevice", "manufacturer": "Apple Inc.",
       "modelID": "Digital Mic", "type": "microphone"},
      {"name": "FaceTime HD Camera", "uniqueID": "CAM1", "manufacturer": "Apple Inc.", "modelID": "FaceTime HD",
       "type": "camera", "mediaType": "video"},
      {"name": "Elgato Wave:3", "uniqueID": "USB-WAVE3", "manufacturer": "Elgato", "modelID": "Wave:3",
       "type": "external"}],
    "discoveryDelay": 0.03}})");
  // The callback has run by the time the export returns, so its delivery can be read without
  // serving the run loop.
  const auto lines = progress(brintel_test::stdoutLines([] { testDeviceListLatency(collect); }));
  const Delivery d = only();
  EXPECT_EQ(d.thread, std::this_thread::get_id());

  const ordered_json ordered = ordered_json::parse(d.text);
  EXPECT_TRUE(keysSorted(ordered)) << d.text;
  // Parsed a second time as plain json, because comparisons with expected values should not depend
  // on key order.
  const json result = json::parse(d.text);
  EXPECT_EQ(result["deviceCount"], 2);
  EXPECT_EQ(result["devices"], json::parse(R"([
      {"name": "MacBook Pro Microphone", "uniqueID": "BuiltInMicrophoneDevice", "manufacturer": "Apple Inc.",
       "modelID": "Digital Mic"},
      {"name": "Elgato Wave:3", "uniqueID": "USB-WAVE3", "manufacturer": "Elgato", "modelID": "Wave:3"}])"));
  // 0.03 s of discovery delay is 30 ms, a lower bound only, since real scheduling adds to it.
  EXPECT_GE(result["fetchTime"].get<double>(), 30.0);  // the discovery's own time
  EXPECT_TRUE(isTimestamp(result["timestamp"]));

  char fetch[64];
  // Built from the reported value, so the printed line and the JSON must carry the same
  // measurement, rounded to two decimals.
  std::snprintf(fetch, sizeof fetch, "[AudioMonitor] Fetch time: %.2fms", result["fetchTime"].get<double>());
  EXPECT_EQ(lines, (std::vector<std::string>{"[AudioMonitor] ", "========== Device List Retrieval Latency Test ==========",
                                             "[AudioMonitor] Device count: 2", fetch, "[AudioMonitor] ", "Device list:",
                                             "[AudioMonitor]   1. MacBook Pro Microphone",
                                             "[AudioMonitor]   2. Elgato Wave:3"}));
  // A null callback must be tolerated and must not reach an earlier one: the count stays at 1.
  testDeviceListLatency(nullptr);
  EXPECT_EQ(deliveries(), 1u);
}

TEST_F(Latency, NoMicrophonesCallsBackOnceAtOnce) {
  loadDesktop(R"({"capture": {"devices": []}})");
  const auto lines = progress(brintel_test::stdoutLines([] { testAudioLatency(collect); }));
  const Delivery d = only();  // before the export returned
  EXPECT_EQ(d.thread, std::this_thread::get_id());
  EXPECT_TRUE(keysSorted(ordered_json::parse(d.text)));
  const json result = json::parse(d.text);
  const json& audio = result["audioLatency"];
  EXPECT_EQ(audio["message"], "No available audio input devices");
  EXPECT_EQ(audio["deviceResults"], json::array());
  // The result without devices has a shape of its own: a message and an empty list, but no
  // totalDevices. A run with devices has the reverse.
  EXPECT_FALSE(audio.contains("totalDevices"));
  EXPECT_TRUE(isTimestamp(audio["timestamp"]));
  EXPECT_EQ(result["deviceLatency"]["deviceCount"], 0);
  EXPECT_TRUE(isTimestamp(result["timestamp"]));
  EXPECT_EQ(lines.back(), "[AudioMonitor] ❌ No available audio input devices");
  // Serves the main loop a little longer so that a second, delayed callback would have time to
  // show up.
  platform::RunLoop::main().runInMode(platform::RunLoopMode::Default, 0.05, false);
  EXPECT_EQ(deliveries(), 1u);
}

TEST_F(Latency, DevicesAreTestedOneAfterAnotherAndSucceed) {
  loadDesktop(kTwoMicrophones);
  std::vector<std::string> lines;
  // Capture starts before the export and lasts until delivery, because most progress lines are
  // printed while the main loop is served.
  testing::internal::CaptureStdout();
  testAudioLatency(collect);
  EXPECT_EQ(deliveries(), 0u);  // returned once the first test was set up
  // Served without moving the platform clock, since the timings checked below would grow with
  // every jump.
  const bool delivered = brintel_test::serveMainUntil([] { return deliveries() > 0; }, 20);
  const std::string out = testing::internal::GetCapturedStdout();
  // Checked only after the capture has ended, so a failure here does not leave stdout captured for
  // later tests.
  ASSERT_TRUE(delivered);
  const Delivery d = only();
  EXPECT_TRUE(d.onMain);

  const ordered_json ordered = ordered_json::parse(d.text);
  EXPECT_TRUE(keysSorted(ordered)) << d.text;
  const json result = json::parse(d.text);
  const json& audio = result["audioLatency"];
  EXPECT_EQ(audio["totalDevices"], 2);
  EXPECT_FALSE(audio.contains("message"));
  ASSERT_EQ(audio["deviceResults"].size(), 2u);
  const char* names[] = {"MacBook Pro Microphone", "Jabra Evolve2 40"};
  const char* uids[] = {"BuiltInMicrophoneDevice", "AppleUSBAudioEngine:Jabra:1"};
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    const json& r = audio["deviceResults"][i];
    EXPECT_EQ(r["deviceName"], names[i]);
    EXPECT_EQ(r["deviceUID"], uids[i]);
    EXPECT_TRUE(r["error"].is_null());
    // A measured time is a floating-point number; a failed test reports the integer 0 instead, so
    // the JSON type matters as well as the value.
    ASSERT_TRUE(r["deviceStartupTime"].is_number_float());
    EXPECT_GE(r["deviceStartupTime"].get<double>(), 20.0);  // the engine's start takes 0.02 s
    EXPECT_GT(r["audioDataLatency"].get<double>(), 0.0);
    // The total is the sum of the two phases; the tolerance only absorbs rounding in the
    // conversion to text and back.
    EXPECT_NEAR(r["totalLatency"].get<double>(),
                r["deviceStartupTime"].get<double>() + r["audioDataLatency"].get<double>(), 1e-6);
  }
  // Searches the raw text because parsing would hide both the explicit null and the spaces around
  // the colon.
  EXPECT_NE(d.text.find("\"error\" : null"), std::string::npos);

  // The second engine was made at least half a second after the first one stopped.
  const auto events = platform::sim::capture::engineEvents();
  // Negative values mean "not seen". Engines are numbered in the order they were made, 0 for the
  // first device and 1 for the second.
  double firstStopped = -1, secondCreated = -1;
  int tapsRemoved = 0;
  for (const auto& e : events) {
    // Keeps the first stop only, so a repeated stop event cannot shift the start of the pause
    // being measured.
    if (e.engine == 0 && e.kind == Kind::Stopped && firstStopped < 0) firstStopped = e.time;
    if (e.engine == 1 && e.kind == Kind::Created) secondCreated = e.time;
    // The comparison adds 1 for each matching event. Two in total means that each engine gave up
    // its tap.
    tapsRemoved += e.kind == Kind::TapRemoved;
  }
  ASSERT_GE(firstStopped, 0);
  EXPECT_GE(secondCreated - firstStopped, 0.5);
  EXPECT_EQ(tapsRemoved, 2);

  for (const char* expected :
       {"[AudioMonitor] Starting to test audio recording startup latency for 2 devices",
        "\n--- Testing device: MacBook Pro Microphone ---", "[AudioMonitor] ✅ Audio engine started successfully",
        "[AudioMonitor] 🎤 Received first valid audio data packet",
        "[AudioMonitor] Device Jabra Evolve2 40 test completed:", "[AudioMonitor]   Device startup time: ",
        "[AudioMonitor] ✅ All device tests completed, tested 2 devices"})
    EXPECT_NE(out.find(expected), std::string::npos) << expected;
}

TEST_F(Latency, SilentDeviceTimesOutAfterTenSecondsOfPlatformTime) {
  // Samples exactly at the threshold do not count as sound.
  loadDesktop(R"({"capture": {"devices": [{"name": "Quiet Mic", "uniqueID": "Q1"}], "discoveryDelay": 0,
      "engine": {"signal": {"silence": 0, "then": "silence", "silenceLevel": 0.00001}}}})");
  testing::internal::CaptureStdout();
  testAudioLatency(collect);
  // Lets the test get under way before the clock is moved, so that the jump counts against its
  // timeout.
  platform::RunLoop::main().runInMode(platform::RunLoopMode::Default, 0.05, false);
  // 8 seconds is below the limit of 10, so nothing may be delivered yet and the audio thread must
  // still run.
  platform::clock::advance(8.0);
  platform::RunLoop::main().runInMode(platform::RunLoopMode::Default, 0.05, false);
  // These states are stored now and checked later, because the next clock jump would change them.
  const bool earlyDelivery = deliveries() > 0;
  const bool stillRunning = platform::sim::capture::runningAudioThreads() == 1;
  // 8 + 2.5 = 10.5 seconds, past the limit; the loop that follows gives the main thread the turns
  // it needs to deliver.
  platform::clock::advance(2.5);
  const bool delivered = serveUntilDelivered(0.1);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_FALSE(earlyDelivery);
  EXPECT_TRUE(stillRunning);
  ASSERT_TRUE(delivered);
  const Delivery d = only();
  EXPECT_TRUE(d.onMain);
  const json r = json::parse(d.text)["audioLatency"]["deviceResults"][0];
  EXPECT_EQ(r["error"], "Test timeout");
  // After a timeout all three times are the integer 0, the startup time included, although the
  // engine did start.
  for (const char* key : {"deviceStartupTime", "audioDataLatency", "totalLatency"}) {
    EXPECT_TRUE(r[key].is_number_integer()) << key;
    EXPECT_EQ(r[key], 0) << key;
  }
  EXPECT_NE(out.find("[AudioMonitor]   Total latency: 0.00ms"), std::string::npos);
  EXPECT_EQ(out.find("Received first valid audio data packet"), std::string::npos);
}

// A device whose test fails before any sound, and the failure text it reports.
TEST_F(Latency, EngineFailuresAreReportedPerDeviceAndTheRunGoesOn) {
  // The engine array has one entry per device, in order: a refused start, no inputs, a working
  // engine. The raw string needs its own delimiter because the error text contains a closing
  // parenthesis followed by a quote, which would end a plain raw string.
  loadDesktop(R"json({"capture": {"devices": [
        {"name": "Refusing", "uniqueID": "R"}, {"name": "Portless", "uniqueID": "P"}, {"name": "Good", "uniqueID": "G"}],
      "discoveryDelay": 0,
      "engine": [
        {"startError": "The operation couldn’t be completed. (com.apple.coreaudio.avfaudio error -10875.)"},
        {"inputs": 0},
        {"startDelay": 0.01, "signal": {"silence": 0.02}}]}})json");
  testing::internal::CaptureStdout();
  testAudioLatency(collect);
  // Small steps carry the run across the pauses between devices, at 0.05 a turn about ten turns
  // for half a second, without jumping past the good device's ten-second limit in one go.
  const bool delivered = serveUntilDelivered(0.05);
  const std::string out = testing::internal::GetCapturedStdout();
  ASSERT_TRUE(delivered);
  const Delivery d = only();
  EXPECT_TRUE(d.onMain);
  const json results = json::parse(d.text)["audioLatency"]["deviceResults"];
  ASSERT_EQ(results.size(), 3u);
  EXPECT_EQ(results[0]["error"],
            "Failed to start audio engine: The operation couldn’t be completed. (com.apple.coreaudio.avfaudio error "
            "-10875.)");
  EXPECT_EQ(results[1]["error"], "Audio input node has no input ports");
  // The last device must succeed, which shows that neither failure before it stopped the run or
  // spoiled the next test.
  EXPECT_TRUE(results[2]["error"].is_null());
  for (int i = 0; i < 2; ++i) EXPECT_EQ(results[i]["totalLatency"], 0);
  EXPECT_NE(out.find("[AudioMonitor] ❌ Failed to start audio engine: The operation couldn’t be completed."),
            std::string::npos);
  EXPECT_NE(out.find("[AudioMonitor] ❌ Audio input node has no input ports"), std::string::npos);
}

TEST_F(Latency, SoundBeforeTheStartReturnsIsMeasuredFromTheNotedStart) {
  // Sound from the very first buffer, which arrives while the start call is still busy.
  loadDesktop(R"({"capture": {"devices": [{"name": "Hot Mic", "uniqueID": "H"}], "discoveryDelay": 0,
      "engine": {"startDelay": 0.05, "signal": {"silence": 0, "level": 0.9}}}})");
  testing::internal::CaptureStdout();
  testAudioLatency(collect);
  // Real time only, as the measured durations are checked below.
  const bool delivered = brintel_test::serveMainUntil([] { return deliveries() > 0; }, 20);
  testing::internal::GetCapturedStdout();
  ASSERT_TRUE(delivered);
  const json r = json::parse(only().text)["audioLatency"]["deviceResults"][0];
  EXPECT_TRUE(r["error"].is_null());
  // 0.05 s of start delay is 50 ms. The sound arrives within that time, so measuring from the
  // moment the start returned could not give the positive data latency expected next.
  EXPECT_GE(r["deviceStartupTime"].get<double>(), 50.0);
  EXPECT_GT(r["audioDataLatency"].get<double>(), 0.0);
}

}  // namespace
