// Mutes, unmutes and queries the mute control of the system's default output device.
#pragma once

#include <platform/core_audio.h>

#include <optional>

namespace brintel {

// The default output device's mute control; no state, the device is looked up on every call.
class SystemAudioMuteManager {
 public:
  // Writes 1 (mute) or 0 without reading first; true when the write succeeded.
  static bool setMute(bool mute);
  // Whether the control reads 1; none when it cannot be read.
  static std::optional<bool> isMuted();

 private:
  static std::optional<platform::core_audio::AudioObjectID> getDefaultOutputDeviceID();
};

}  // namespace brintel
