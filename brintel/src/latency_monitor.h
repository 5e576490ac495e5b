// Recording-latency diagnostics: how long microphone discovery takes, and for each
// microphone how long an audio engine takes to start and to deliver the first sound.
#pragma once

#include <common/json.h>
#include <platform/capture.h>

#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace brintel {

// The process-wide latency tester, reached through `shared()`. Results are JSON values
// (objects keep their keys sorted) turned into text only at the end.
class AudioMonitor : public std::enable_shared_from_this<AudioMonitor> {
 public:
  using Result = common::json::Value;
  using TextCompletion = std::function<void(const std::string& text)>;
  using ResultCompletion = std::function<void(Result result)>;

  // The one instance, made on first use and never destroyed.
  static std::shared_ptr<AudioMonitor> shared();
  virtual ~AudioMonitor() = default;

  // Discovery timed; the JSON text reaches `completion` on the calling thread before return.
  virtual void testDeviceListLatency(TextCompletion completion);
  virtual void deviceListLatency(ResultCompletion completion);
  // Discovery, then the recording test of every device found. `completion` runs at once on
  // the calling thread when there is no device, otherwise later on the main thread.
  virtual void testAudioLatency(TextCompletion completion);
  virtual void audioLatency(ResultCompletion completion);

  // What a test that has no device, or that failed, reports.
  static constexpr std::string_view kNoDevicesMessage = "No available audio input devices";
  static constexpr std::string_view kNoInputPorts = "Audio input node has no input ports";
  static constexpr std::string_view kEngineStartFailure = "Failed to start audio engine: ";
  static constexpr std::string_view kTimeout = "Test timeout";
  // Seconds a device gets to deliver sound, and the pause between two devices.
  static constexpr double kTestTimeoutSeconds = 10.0;
  static constexpr double kPauseBetweenDevices = 0.5;
  // A sample counts as sound when its magnitude is above this.
  static constexpr float kSilenceThreshold = 0.00001f;

 protected:
  AudioMonitor();

 private:
  virtual void testDevicesSequentially(std::vector<platform::capture::CaptureDevice> devices, std::size_t currentIndex,
                                       Result results, ResultCompletion completion);
  void testSingleDeviceLatency(const platform::capture::CaptureDevice& device, ResultCompletion completion);
  static void prettyLog(std::string_view message);

  std::mutex devicesMutex_;  // discovery and recording tests may run on different threads
  std::vector<platform::capture::CaptureDevice> cachedInputDevices_;
};

// The current time as an internet date-time in UTC with whole seconds: 2024-05-01T09:30:00Z.
std::string iso8601Timestamp();

}  // namespace brintel
