// How PulseAudio's sinks and sources stand for audio devices: their identifiers and
// transport types (see pulse_backend.h for the whole mapping).
#pragma once

#include "pulse_connection.h"

#include <platform/core_audio.h>

#include <optional>

namespace platform::linuxdesk::pulse {

using platform::core_audio::AudioObjectID;

inline AudioObjectID deviceIdOf(const Device& d) { return 2 + 2 * d.index + (d.isSink ? 0 : 1); }
inline constexpr AudioObjectID kStreamIdBit = 0x80000000u;

inline const Device* findDevice(const Snapshot& s, AudioObjectID id) {
  for (const auto& d : s.devices)
    if (deviceIdOf(d) == id) return &d;
  return nullptr;
}

inline const Device* findByName(const Snapshot& s, const std::string& name, bool sink) {
  for (const auto& d : s.devices)
    if (d.isSink == sink && d.name == name) return &d;
  return nullptr;
}

// device.bus first (a USB or Bluetooth device is that, whatever its form factor), then an
// internal form factor (a laptop's own card: built-in, even on PCI), then the bus PCI,
// FireWire or Thunderbolt; a device with no hardware behind it (null sink or source, pipe
// source, any module's software device) is virtual; anything else is unknown.
inline uint32_t transportOf(const Device& d) {
  using namespace platform::core_audio;
  if (d.bus == "bluetooth") return kAudioDeviceTransportTypeBluetooth;
  if (d.bus == "usb") return kAudioDeviceTransportTypeUSB;
  if (d.formFactor == "internal") return kAudioDeviceTransportTypeBuiltIn;
  if (d.bus == "pci") return kAudioDeviceTransportTypePCI;
  if (d.bus == "firewire" || d.bus == "ieee1394") return kAudioDeviceTransportTypeFireWire;
  if (d.bus == "thunderbolt") return kAudioDeviceTransportTypeThunderbolt;
  if (!d.hardware) return kAudioDeviceTransportTypeVirtual;
  return kAudioDeviceTransportTypeUnknown;
}

}  // namespace platform::linuxdesk::pulse
