/*
 * Each public call first resolves the default output device, then reads or writes that device's
 * mute property in the output scope. Failures are printed to standard output and returned as false
 * or an empty optional, so a caller can tell an unreadable state from an unmuted one.
 */
#include "output_mute.h"

#include "audio_properties.h"

#include <common/stdout_line.h>

#include <string>

namespace brintel {

using namespace platform::core_audio;

namespace {

AudioObjectPropertyAddress muteAddress() {
  return audio::address(kAudioDevicePropertyMute, kAudioObjectPropertyScopeOutput);
}

void printStatusLine(const char* message, OSStatus status) {
  common::printLine(std::string(message) + std::to_string(status));
}

}  // namespace

std::optional<AudioObjectID> SystemAudioMuteManager::getDefaultOutputDeviceID() {
  OSStatus status = kAudioHardwareNoError;
  // The status is filled in only to explain a failure; whether a device was found is decided by
  // the optional itself.
  auto device = audio::readValue<AudioObjectID>(kAudioObjectSystemObject,
                                                audio::address(kAudioHardwarePropertyDefaultOutputDevice), &status);
  if (!device) printStatusLine("Error: Could not get default output device ID. Status: ", status);
  return device;
}

bool SystemAudioMuteManager::setMute(bool mute) {
  // One lookup serves both the check and the write, so a change of default device in between
  // cannot split them across two devices.
  const auto device = getDefaultOutputDeviceID();
  if (!device) return false;
  bool settable = false;
  // Both conditions are needed: the query itself may fail, or it may succeed and report a
  // read-only control.
  if (isPropertySettable(*device, muteAddress(), &settable) != kAudioHardwareNoError || !settable) {
    common::printLine("Error: The mute property for the default output device cannot be set.");
    return false;
  }
  const uint32_t value = mute ? 1 : 0;
  const OSStatus status = setPropertyData(*device, muteAddress(), sizeof value, &value);
  if (status != kAudioHardwareNoError) printStatusLine("Error: AudioObjectSetPropertyData failed for mute. Status: ", status);
  return status == kAudioHardwareNoError;
}

std::optional<bool> SystemAudioMuteManager::isMuted() {
  const auto device = getDefaultOutputDeviceID();
  if (!device) return std::nullopt;
  OSStatus status = kAudioHardwareNoError;
  const auto value = audio::readValue<uint32_t>(*device, muteAddress(), &status);
  if (!value) {
    printStatusLine("Error: Could not get mute state. Status: ", status);
    return std::nullopt;
  }
  // Exactly 1 counts as muted; any other value reads as not muted.
  return *value == 1;
}

}  // namespace brintel
