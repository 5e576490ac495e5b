// Capture-device discovery and an audio engine with an input node and a tap, as the
// platform's media framework offers them for recording.
//
// Discovery may take time (it talks to the hardware). An engine records from the
// system's default input; once started, the tap installed on its input node receives
// buffers on the engine's audio thread (one thread per engine, never the caller's).
#pragma once

#include <platform/api.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform::capture {

// ---- discovery ------------------------------------------------------------------------------

// Capture device types. The older names of the same kinds are kept for older systems.
enum class DeviceType { Microphone, External, BuiltInMicrophone, ExternalUnknown, Camera };
enum class MediaType { Audio, Video };
enum class Position { Unspecified, Front, Back };

struct CaptureDevice {
  std::string localizedName;
  std::string uniqueID;
  std::string manufacturer;
  std::string modelID;
};

// The devices of the given types and media type, in the system's order (a discovery
// session's device list). Blocks for as long as the hardware takes to answer.
PLATFORM_API std::vector<CaptureDevice> discoverDevices(const std::vector<DeviceType>& types, MediaType mediaType,
                                                        Position position);

// ---- audio engine ---------------------------------------------------------------------------

struct AudioFormat {
  double sampleRate = 0;
  uint32_t channelCount = 0;
};

// One buffer handed to a tap. Valid only during the tap call.
struct PCMBuffer {
  AudioFormat format;
  uint32_t frameLength = 0;
  // One pointer per channel to frameLength samples; null when the buffer carries no
  // 32-bit float data.
  const float* const* floatChannelData = nullptr;
};

// Called on the engine's audio thread for every buffer, in order. `sampleTime` counts
// frames from the engine's start.
using TapBlock = std::function<void(const PCMBuffer& buffer, int64_t sampleTime)>;

// An error with its localized description.
struct EngineError {
  std::string localizedDescription;
};

// The input node of an engine.
class PLATFORM_API InputNode {
 public:
  virtual ~InputNode() = default;
  // Number of input buses; 0 when there is no input hardware.
  virtual uint32_t numberOfInputs() const = 0;
  virtual AudioFormat outputFormatForBus(uint32_t bus) const = 0;
  // Installs the tap on `bus` (one tap per bus; false when one is already there or the bus
  // does not exist). `bufferSize` frames per call.
  virtual bool installTap(uint32_t bus, uint32_t bufferSize, const AudioFormat& format, TapBlock block) = 0;
  // Removes the tap. When called off the audio thread, returns only after a tap call in
  // progress has finished; no call starts afterwards.
  virtual void removeTap(uint32_t bus) = 0;
};

class PLATFORM_API AudioEngine {
 public:
  virtual ~AudioEngine() = default;
  virtual InputNode& inputNode() = 0;
  // Starts the hardware; returns when it runs, or the error when it cannot start. Buffers
  // may reach the tap before this returns.
  virtual std::optional<EngineError> start() = 0;
  // Stops the hardware. Called off the audio thread, returns after the audio thread has
  // made its last tap call; called on it (from a tap), the current call is the last.
  virtual void stop() = 0;
  virtual bool isRunning() const = 0;
};

// A new engine. Destroying it stops it.
PLATFORM_API std::unique_ptr<AudioEngine> makeAudioEngine();

}  // namespace platform::capture
