// The machine's audio devices, described one record each and returned as JSON.
#pragma once

#include <platform/core_audio.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brintel {

// How a device is connected; the raw value is the text written into the JSON.
enum class AudioDeviceTransportType { bluetooth, usb, builtIn, airPlay, thunderbolt, virtual_, pci, fireWire, unknown };

std::string_view rawValue(AudioDeviceTransportType type);
// Maps a hardware transport code; every code without a case of its own is `unknown`.
AudioDeviceTransportType transportTypeFromCode(uint32_t code);

// One device.
struct AudioDeviceInfo {
  uint32_t deviceID = 0;
  std::string name;
  std::string manufacturer;
  AudioDeviceTransportType transportType = AudioDeviceTransportType::unknown;
  bool isInput = false;
  bool isOutput = false;
  bool isDefault = false;
  double sampleRate = 0;
  int channels = 0;
  std::optional<float> volume;
  std::optional<bool> isMuted;
  bool isAlive = false;
};

// The whole answer.
struct AudioDevicesResult {
  std::vector<AudioDeviceInfo> inputDevices;
  std::vector<AudioDeviceInfo> outputDevices;
  std::optional<uint32_t> defaultInputDeviceID;
  std::optional<uint32_t> defaultOutputDeviceID;
};

// Lists and describes the audio devices; holds no state.
class AudioDeviceManager {
 public:
  // The devices as pretty-printed JSON, or a one-line error object. Never fails.
  static std::string getAudioDevicesJSON();
  // The same, computed on the user-initiated global queue; `completion` runs on the main queue.
  static void getAudioDevicesJSONAsync(std::function<void(const std::string&)> completion);

  // The error objects this class can return, byte for byte.
  static constexpr std::string_view kEncodeFailure = R"({"error": "Failed to encode JSON"})";
  static constexpr std::string_view kMemoryFailure = R"({"error": "Memory allocation failed"})";

 private:
  static std::optional<std::string> getDeviceProperty(platform::core_audio::AudioObjectID deviceID, uint32_t selector);
  static int getChannelCount(platform::core_audio::AudioObjectID deviceID, bool isInput);
};

}  // namespace brintel
