/*
 * Times the discovery of audio inputs and then, once per device found, how long an audio engine
 * takes to start and to deliver sound. `deviceListLatency` fills a mutex-guarded list and
 * `audioLatency` works through a copy of it, so discovery has to run first; `testAudioLatency`
 * chains the two and joins their results. The per-device tests follow one another through
 * callbacks that carry the list, the index and the results so far. Within one test the calling
 * thread, the tap and a main-queue timeout compete, and an atomic flag settles which of them
 * reports.
 */
#include "latency_monitor.h"

#include <common/stdout_line.h>
#include <platform/clock.h>
#include <platform/dispatch.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <ctime>

namespace brintel {

using platform::capture::CaptureDevice;

namespace {

std::string formatMilliseconds(double value) {
  char text[64];
  std::snprintf(text, sizeof text, "%.2fms", value);
  return text;
}

// A value of a per-device result as the progress lines print it: 0 unless a float.
double floatOrZero(const AudioMonitor::Result& result, const char* key) {
  auto it = result.find(key);
  // `failureResult` stores integer zeros, which are not floats, so a failed test prints as 0.00ms
  // just like a missing key.
  return it != result.end() && it->is_number_float() ? it->get<double>() : 0.0;
}

std::string serialize(const AudioMonitor::Result& result) {
  return common::json::writePrettySorted(result).value_or("{}");
}

// Uses the same keys as `successResult`, so readers can treat both alike and tell them apart by
// `error`: text here, null there.
AudioMonitor::Result failureResult(const CaptureDevice& device, std::string error) {
  AudioMonitor::Result r = AudioMonitor::Result::object();
  r["deviceName"] = device.localizedName;
  r["deviceUID"] = device.uniqueID;
  r["deviceStartupTime"] = 0;
  r["audioDataLatency"] = 0;
  r["totalLatency"] = 0;
  r["error"] = std::move(error);
  return r;
}

AudioMonitor::Result successResult(const CaptureDevice& device, double startupMs, double dataMs) {
  AudioMonitor::Result r = AudioMonitor::Result::object();
  r["deviceName"] = device.localizedName;
  r["deviceUID"] = device.uniqueID;
  r["deviceStartupTime"] = startupMs;
  r["audioDataLatency"] = dataMs;
  r["totalLatency"] = startupMs + dataMs;
  r["error"] = nullptr;
  return r;
}

// What one device test shares between the calling thread, the audio thread (tap) and the
// main queue (timeout, delivery). The completion flag decides which of them reports.
struct SingleTest {
  CaptureDevice device;
  double testStart = 0;
  std::atomic<double> engineStartTime{0};  // 0 until the engine's start has returned
  std::atomic<double> firstDataTime{0};
  std::atomic<bool> completed{false};
  // Set before the engine starts and never changed, so every thread may read them.
  std::unique_ptr<platform::capture::AudioEngine> engine;
  // Weak: the pending timer holds the test, and must not be held by it in return.
  std::weak_ptr<platform::OneShotTimer> timer;
  AudioMonitor::ResultCompletion completion;

  void cancelTimer() const {
    // The weak pointer may already be empty, for example once the timer is gone; then there is
    // nothing to cancel.
    if (auto t = timer.lock()) t->cancel();
  }
};

}  // namespace

std::string iso8601Timestamp() {
  // Drops the fraction, so 09:30:00.9 is written as 09:30:00.
  const auto seconds = static_cast<std::time_t>(std::floor(platform::clock::now()));
  std::tm parts{};
  gmtime_r(&seconds, &parts);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
  return text;
}

std::shared_ptr<AudioMonitor> AudioMonitor::shared() {
  // Never destroyed: tests still in flight at exit may reach it.
  static auto* instance = new std::shared_ptr<AudioMonitor>(new AudioMonitor());
  return *instance;
}

AudioMonitor::AudioMonitor() { prettyLog("macOS audio monitor initialization completed"); }

void AudioMonitor::prettyLog(std::string_view message) {
  std::string line = "[AudioMonitor] ";
  line += message;
  common::printLine(line);
}

void AudioMonitor::testDeviceListLatency(TextCompletion completion) {
  prettyLog("\n========== Device List Retrieval Latency Test ==========");
  // Capturing `completion` by reference works only because `deviceListLatency` calls back before
  // it returns; if it ever became asynchronous, this would have to be a copy.
  deviceListLatency([&completion](Result result) { completion(serialize(result)); });
}

void AudioMonitor::deviceListLatency(ResultCompletion completion) {
  using platform::capture::DeviceType;
  const double start = platform::clock::absoluteTime();
  // The device types of current systems; discovery of audio devices at any position.
  const std::vector<DeviceType> types{DeviceType::Microphone, DeviceType::External};
  std::vector<CaptureDevice> devices =
      platform::capture::discoverDevices(types, platform::capture::MediaType::Audio, platform::capture::Position::Unspecified);
  // Taken right after discovery, so the lock, the JSON and the log lines do not count; a
  // difference of 0.025 seconds becomes 25.0.
  const double fetchTime = (platform::clock::absoluteTime() - start) * 1000.0;
  {
    // The lock covers just the copy; the rest of the method uses the local list.
    std::lock_guard lock(devicesMutex_);
    cachedInputDevices_ = devices;
  }

  Result result = Result::object();
  result["deviceCount"] = devices.size();
  result["fetchTime"] = fetchTime;
  result["devices"] = Result::array();
  for (const auto& d : devices) {
    result["devices"].push_back(
        {{"name", d.localizedName}, {"uniqueID", d.uniqueID}, {"manufacturer", d.manufacturer}, {"modelID", d.modelID}});
  }
  result["timestamp"] = iso8601Timestamp();

  prettyLog("Device count: " + std::to_string(devices.size()));
  prettyLog("Fetch time: " + formatMilliseconds(fetchTime));
  prettyLog("\nDevice list:");
  for (std::size_t i = 0; i < devices.size(); ++i)
    prettyLog("  " + std::to_string(i + 1) + ". " + devices[i].localizedName);
  completion(std::move(result));
}

void AudioMonitor::testAudioLatency(TextCompletion completion) {
  prettyLog("\n========== Audio Recording Latency Test ==========");
  std::weak_ptr<AudioMonitor> weak = weak_from_this();
  // `mutable` lets the captured completion be moved on into the second stage. The weak pointer
  // keeps a waiting callback from extending the monitor's life; if the monitor is gone, the chain
  // ends without calling `completion`.
  deviceListLatency([weak, completion = std::move(completion)](Result deviceResult) mutable {
    auto self = weak.lock();
    if (!self) return;
    self->audioLatency([weak, completion = std::move(completion),
                        deviceResult = std::move(deviceResult)](Result audioResult) {
      if (!weak.lock()) return;
      Result combined = Result::object();
      combined["deviceLatency"] = deviceResult;
      combined["audioLatency"] = std::move(audioResult);
      combined["timestamp"] = iso8601Timestamp();
      completion(serialize(combined));
    });
  });
}

// Reads the list left by the last `deviceListLatency` call, so without an earlier discovery it
// reports that there are no devices.
void AudioMonitor::audioLatency(ResultCompletion completion) {
  std::vector<CaptureDevice> devices;
  {
    // Works on a snapshot, so the mutex is not held for the seconds the tests take and a new
    // discovery cannot change a running series.
    std::lock_guard lock(devicesMutex_);
    devices = cachedInputDevices_;
  }
  if (devices.empty()) {
    prettyLog(std::string("❌ ") + std::string(kNoDevicesMessage));
    Result result = Result::object();
    result["deviceResults"] = Result::array();
    result["message"] = kNoDevicesMessage;
    result["timestamp"] = iso8601Timestamp();
    completion(std::move(result));
    return;
  }
  prettyLog("Starting to test audio recording startup latency for " + std::to_string(devices.size()) + " devices");
  // Read before the vector is moved away in the next statement.
  const std::size_t count = devices.size();
  testDevicesSequentially(std::move(devices), 0, Result::array(),
                          [count, completion = std::move(completion)](Result results) {
                            Result result = Result::object();
                            result["deviceResults"] = std::move(results);
                            result["totalDevices"] = count;
                            result["timestamp"] = iso8601Timestamp();
                            completion(std::move(result));
                          });
}

// Tests the device at `currentIndex` and then schedules itself for the next one. All progress
// travels in the arguments, none in the monitor. With three devices it runs for indexes 0, 1 and
// 2, and the call with 3 delivers the results in device order.
void AudioMonitor::testDevicesSequentially(std::vector<CaptureDevice> devices, std::size_t currentIndex, Result results,
                                           ResultCompletion completion) {
  if (currentIndex >= devices.size()) {
    prettyLog("✅ All device tests completed, tested " + std::to_string(results.size()) + " devices");
    completion(std::move(results));
    return;
  }
  const CaptureDevice device = devices[currentIndex];
  prettyLog("\n--- Testing device: " + device.localizedName + " ---");
  std::weak_ptr<AudioMonitor> weak = weak_from_this();
  testSingleDeviceLatency(device, [weak, devices = std::move(devices), currentIndex, results = std::move(results),
                                   completion = std::move(completion), name = device.localizedName](Result result) {
    if (!weak.lock()) return;
    // The captures are constant inside this lambda, so the array is copied before the new result
    // is appended.
    Result collected = results;
    prettyLog("Device " + name + " test completed:");
    prettyLog("  Device startup time: " + formatMilliseconds(floatOrZero(result, "deviceStartupTime")));
    prettyLog("  Audio data latency: " + formatMilliseconds(floatOrZero(result, "audioDataLatency")));
    prettyLog("  Total latency: " + formatMilliseconds(floatOrZero(result, "totalLatency")));
    collected.push_back(std::move(result));
    // Going through the main queue adds the pause and lets the current callback finish first, so
    // the call stack does not grow with the number of devices.
    platform::mainQueue().asyncAfter(kPauseBetweenDevices, [weak, devices, currentIndex, collected, completion] {
      if (auto self = weak.lock()) self->testDevicesSequentially(devices, currentIndex + 1, collected, completion);
    });
  });
}

void AudioMonitor::testSingleDeviceLatency(const CaptureDevice& device, ResultCompletion completion) {
  auto test = std::make_shared<SingleTest>();
  test->device = device;
  test->completion = std::move(completion);
  // Noted before the engine is made, so the startup time includes creating the engine and
  // installing the tap.
  test->testStart = platform::clock::absoluteTime();
  test->engine = platform::capture::makeAudioEngine();
  auto& input = test->engine->inputNode();

  // Scheduled before the engine is started, so the limit covers a slow start as well as missing
  // sound. The closure's shared pointer keeps the test alive after this method returns.
  test->timer = platform::scheduleOneShot(platform::mainQueue(), kTestTimeoutSeconds, [test] {
    // `exchange` returns the old value: true means another path has already claimed the report, so
    // the timeout leaves everything alone.
    if (test->completed.exchange(true)) return;
    test->engine->stop();
    test->engine->inputNode().removeTap(0);
    test->completion(failureResult(test->device, std::string(kTimeout)));
  });

  if (input.numberOfInputs() < 1) {
    prettyLog(std::string("❌ ") + std::string(kNoInputPorts));
    test->cancelTimer();
    if (!test->completed.exchange(true)) test->completion(failureResult(device, std::string(kNoInputPorts)));
    return;
  }

  std::weak_ptr<AudioMonitor> weak = weak_from_this();
  constexpr uint32_t kTapFrames = 1024;
  // The callback holds the test and the test owns the engine, so each way of ending a test from
  // here on removes the tap.
  input.installTap(0, kTapFrames, input.outputFormatForBus(0),
                   [weak, test](const platform::capture::PCMBuffer& buffer, int64_t) {
                     if (!weak.lock()) return;
                     if (test->firstDataTime.load() != 0) return;
                     // Data is measured only against a noted engine start: buffers that
                     // arrive while the start call is still returning are not looked at.
                     const double engineStart = test->engineStartTime.load();
                     if (engineStart == 0) return;
                     if (buffer.floatChannelData == nullptr || buffer.format.channelCount == 0) return;
                     // Only the first channel is examined; sound on another channel alone does not
                     // end the wait.
                     const float* samples = buffer.floatChannelData[0];
                     if (samples == nullptr) return;
                     for (uint32_t i = 0; i < buffer.frameLength; ++i) {
                       // Written as a negated comparison so that a NaN sample is skipped too.
                       // 0.00002 and -0.00002 both count as sound, 0.000005 does not.
                       if (!(std::fabs(samples[i]) > kSilenceThreshold)) continue;
                       // Claimed only once sound is found, so silent buffers leave the timeout
                       // free to report.
                       if (test->completed.exchange(true)) return;
                       const double firstData = platform::clock::absoluteTime();
                       test->firstDataTime.store(firstData);
                       prettyLog("🎤 Received first valid audio data packet");
                       const double startupMs = (engineStart - test->testStart) * 1000.0;
                       const double dataMs = (firstData - engineStart) * 1000.0;
                       Result result = successResult(test->device, startupMs, dataMs);
                       test->engine->stop();
                       test->engine->inputNode().removeTap(0);
                       test->cancelTimer();
                       // Moves delivery from the audio thread to the main queue, where the next
                       // device's test is also scheduled.
                       platform::mainQueue().asyncAfter(0.1, [test, result = std::move(result)] {
                         test->completion(result);
                       });
                       return;
                     }
                   });

  if (auto error = test->engine->start()) {
    const std::string failure = std::string(kEngineStartFailure) + error->localizedDescription;
    prettyLog("❌ " + failure);
    test->engine->stop();
    input.removeTap(0);
    test->cancelTimer();
    // The timeout may have fired while the start call was still running, so the flag is checked
    // here as well.
    if (!test->completed.exchange(true)) test->completion(failureResult(device, failure));
    return;
  }
  const double engineStart = platform::clock::absoluteTime();
  prettyLog("✅ Audio engine started successfully");
  // Storing the time opens the tap's check. It was read before the log line, so printing does not
  // lengthen the startup time, and sound accepted afterwards is measured from an earlier moment.
  test->engineStartTime.store(engineStart);
}

}  // namespace brintel
