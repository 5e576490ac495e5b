// Control of the simulated audio hardware for tests and hosts: load a device set (the
// scenario's "audio" section, docs/scenario.md), change properties and their statuses,
// follow default-device changes, and see which calls were made.
#pragma once

#include <platform/api.h>
#include <platform/core_audio.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::sim::core_audio {

using platform::core_audio::AudioObjectID;
using platform::core_audio::AudioObjectPropertyAddress;
using platform::core_audio::OSStatus;

// Replaces the audio hardware with the one an "audio" section describes (JSON text of the
// section's value). On error returns false, stores the reason, and changes nothing.
PLATFORM_API bool loadAudio(std::string_view sectionJson, std::string* error = nullptr);
// The default hardware: no devices; both default devices read as 0 (none).
PLATFORM_API void resetAudio();

// Statuses a property answers with from now on instead of doing the operation; an empty
// member leaves that operation working normally.
struct PropertyFaults {
  std::optional<OSStatus> size;
  std::optional<OSStatus> read;
  std::optional<OSStatus> settable;
  std::optional<OSStatus> write;
};
// False when there is no such object. The property is created (empty) if it is missing.
PLATFORM_API bool setPropertyFaults(AudioObjectID object, const AudioObjectPropertyAddress& address,
                                    const PropertyFaults& faults);

// Creates or replaces a property's bytes (a fixed-size value when `fixedSize`). False when
// there is no such object.
PLATFORM_API bool setPropertyBytes(AudioObjectID object, const AudioObjectPropertyAddress& address,
                                   std::vector<uint8_t> bytes, bool fixedSize = true, bool settable = false);
PLATFORM_API bool removeProperty(AudioObjectID object, const AudioObjectPropertyAddress& address);
// The property's bytes as stored, without counting as a call; none when absent.
PLATFORM_API std::optional<std::vector<uint8_t>> propertyBytes(AudioObjectID object,
                                                               const AudioObjectPropertyAddress& address);
// The property as a 32-bit value, when it holds exactly four bytes.
PLATFORM_API std::optional<uint32_t> propertyUInt32(AudioObjectID object, const AudioObjectPropertyAddress& address);

// Makes `device` the default input or output device at once (as the user choosing it in
// the system's settings would).
PLATFORM_API void setDefaultDevice(bool output, AudioObjectID device);

enum class Operation { SizeQuery, Read, SettableQuery, Write };
struct Call {
  Operation operation;
  AudioObjectID object;
  AudioObjectPropertyAddress address;
  OSStatus status;
};
// The calls made through platform/core_audio.h since the last load, reset or clearCalls.
PLATFORM_API std::vector<Call> calls();
PLATFORM_API void clearCalls();

}  // namespace platform::sim::core_audio
