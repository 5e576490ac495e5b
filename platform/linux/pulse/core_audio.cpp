// Audio hardware properties answered from the PulseAudio server's sinks and sources.
#include "device_mapping.h"
#include "pulse_backend.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace platform::linuxdesk::core_audio {
namespace {

using pulse::Connection;
using pulse::Device;
using pulse::Snapshot;

// One property's current value, or the status that says why there is none.
struct Value {
  OSStatus status = kAudioHardwareNoError;
  std::vector<uint8_t> bytes;
  bool fixedSize = true;  // a scalar: a smaller buffer fails rather than cuts
  bool settable = false;
};

// Stores the raw bytes of T, so the type passed in fixes the size a caller has to provide: 8 for
// the rate as a double, 4 for the volume as a float.
template <typename T>
Value scalar(const T& v, bool settable = false) {
  Value out;
  out.bytes.resize(sizeof(T));
  std::memcpy(out.bytes.data(), &v, sizeof(T));
  out.settable = settable;
  return out;
}

Value failed(OSStatus status) {
  Value out;
  out.status = status;
  return out;
}

// No terminating zero is stored: "abc" has size 3, and a caller must go by the size.
Value text(const std::string& s) {
  Value out;
  out.bytes.assign(s.begin(), s.end());
  out.fixedSize = false;
  return out;
}

// An empty list is a successful value of zero bytes, not a failure.
Value ids(const std::vector<AudioObjectID>& list) {
  Value out;
  out.bytes.resize(list.size() * sizeof(AudioObjectID));
  if (!list.empty()) std::memcpy(out.bytes.data(), list.data(), out.bytes.size());
  out.fixedSize = false;
  return out;
}

// All channels share one buffer: stereo gives a count of 1 and mNumberChannels 2. When not
// present, only the header remains, with a count of 0. resize() zeroes the bytes, so any gap
// between count and buffer reads as zero.
Value bufferList(uint32_t channels, bool present) {
  Value out;
  out.fixedSize = false;
  out.bytes.resize(kAudioBufferListHeaderSize + (present ? sizeof(AudioBuffer) : 0));
  const uint32_t count = present ? 1 : 0;
  std::memcpy(out.bytes.data(), &count, sizeof count);
  if (present) {
    AudioBuffer buffer;
    buffer.mNumberChannels = channels;
    std::memcpy(out.bytes.data() + kAudioBufferListHeaderSize, &buffer, sizeof buffer);
  }
  return out;
}

// Whatever the reason for having no snapshot, callers see the not-running status. On success
// *status is left alone.
std::optional<Snapshot> snapshot(bool sync, OSStatus* status) {
  auto s = Connection::instance().refresh(sync);
  if (!s) *status = kAudioHardwareNotRunningError;
  return s;
}

Value systemProperty(uint32_t selector) {
  // Checked before the server is asked, so an unknown selector gets the same answer with or
  // without a server.
  if (selector != kAudioHardwarePropertyDevices && selector != kAudioHardwarePropertyDefaultInputDevice &&
      selector != kAudioHardwarePropertyDefaultOutputDevice)
    return failed(kAudioHardwareUnknownPropertyError);
  OSStatus status = kAudioHardwareNoError;
  auto s = snapshot(true, &status);
  if (!s) return failed(status);
  if (selector == kAudioHardwarePropertyDevices) {
    std::vector<AudioObjectID> list;
    for (const auto& d : s->devices)
      if (!d.monitor) list.push_back(pulse::deviceIdOf(d));
    return ids(list);
  }
  const bool output = selector == kAudioHardwarePropertyDefaultOutputDevice;
  const Device* d = pulse::findByName(*s, output ? s->defaultSink : s->defaultSource, output);
  if (!d) return failed(kAudioHardwareUnspecifiedError);
  // Being settable is what lets setPropertyData get as far as setDefault.
  return scalar(pulse::deviceIdOf(*d), true);
}

Value deviceProperty(const Device& d, const AudioObjectPropertyAddress& a) {
  // A device here has one side only: a sink has output, a source has input. Global scope counts as
  // that side, except for the stream configuration.
  const uint32_t side = d.isSink ? kAudioObjectPropertyScopeOutput : kAudioObjectPropertyScopeInput;
  const bool global = a.mScope == kAudioObjectPropertyScopeGlobal;
  const bool onSide = a.mScope == side || global;
  switch (a.mSelector) {
    case kAudioObjectPropertyName:
      return text(d.description);
    case kAudioObjectPropertyManufacturer:
      // Without a vendor the property does not exist, so hasProperty says no instead of a caller
      // getting an empty string.
      return d.vendor ? text(*d.vendor) : failed(kAudioHardwareUnknownPropertyError);
    case kAudioDevicePropertyTransportType:
      return scalar(pulse::transportOf(d));
    case kAudioDevicePropertyStreams:
      // The single stream's id is the device's id with one extra bit set. Asking on the other side
      // is no error; it gives an empty list.
      return onSide ? ids({pulse::deviceIdOf(d) | pulse::kStreamIdBit}) : ids({});
    case kAudioDevicePropertyStreamConfiguration:
      // Only the device's own side has a buffer. For a stereo sink, output scope gives one buffer
      // of 2 channels, while input and global scope give none.
      return bufferList(d.channels, onSide && !global);
    case kAudioDevicePropertyNominalSampleRate:
      return scalar(static_cast<double>(d.rate));
    case kAudioDevicePropertyVolumeScalar:
      if (!onSide) return failed(kAudioHardwareUnknownPropertyError);
      // PulseAudio allows volumes above 100%, so 1.5 is reported as 1.0. Unlike mute, the volume
      // is read-only.
      return scalar(static_cast<float>(std::clamp(d.volume, 0.0, 1.0)));
    case kAudioDevicePropertyMute:
      if (!onSide) return failed(kAudioHardwareUnknownPropertyError);
      return scalar(static_cast<uint32_t>(d.mute ? 1 : 0), true);
    case kAudioDevicePropertyDeviceIsAlive:
      // PulseAudio numbers running, idle and suspended from 0 upwards, so a suspended device is
      // still alive; only a negative state is not.
      return scalar(static_cast<uint32_t>(d.state >= 0 ? 1 : 0));
    case kAudioDevicePropertyPrivateToSystem:
      return scalar(static_cast<uint32_t>(d.monitor ? 1 : 0));
    default:
      return failed(kAudioHardwareUnknownPropertyError);
  }
}

// The element is always the main one; other elements (single channels) are not offered.
Value lookup(AudioObjectID object, const AudioObjectPropertyAddress& a) {
  if (a.mElement != kAudioObjectPropertyElementMain) return failed(kAudioHardwareUnknownPropertyError);
  // System properties are answered by selector alone; the scope is not looked at.
  if (object == kAudioObjectSystemObject) return systemProperty(a.mSelector);
  if (object == kAudioObjectUnknown) return failed(kAudioHardwareBadObjectError);
  OSStatus status = kAudioHardwareNoError;
  auto s = snapshot(false, &status);
  if (!s) return failed(status);
  const Device* d = pulse::findDevice(*s, object);
  if (!d) return failed(kAudioHardwareBadObjectError);
  return deviceProperty(*d, a);
}

// The device must be on the side being set, so a source cannot become the default output, and a
// monitor can be neither default. An id that is not found gets the same illegal-operation status.
OSStatus setDefault(AudioObjectID device, bool output) {
  OSStatus status = kAudioHardwareNoError;
  auto s = snapshot(true, &status);
  if (!s) return status;
  const Device* d = pulse::findDevice(*s, device);
  if (!d || d->isSink != output || d->monitor) return kAudioHardwareIllegalOperationError;
  const std::string name = d->name;
  pulse::Failure why{};
  const bool ok = Connection::instance().run(
      [&](pa_context* c, pa_context_success_cb_t cb, void* data) {
        return output ? pa_context_set_default_sink(c, name.c_str(), cb, data)
                      : pa_context_set_default_source(c, name.c_str(), cb, data);
      },
      &why);
  if (ok) return kAudioHardwareNoError;
  // Only a refusal by the server is blamed on the request; other failures, such as a timeout, read
  // as the server not running.
  return why == pulse::Failure::Refused ? kAudioHardwareIllegalOperationError : kAudioHardwareNotRunningError;
}

OSStatus setMute(AudioObjectID device, uint32_t value) {
  OSStatus status = kAudioHardwareNoError;
  auto s = snapshot(false, &status);
  if (!s) return status;
  const Device* d = pulse::findDevice(*s, device);
  if (!d) return kAudioHardwareBadObjectError;
  const bool sink = d->isSink;
  const uint32_t index = d->index;
  const int mute = value != 0 ? 1 : 0;
  pulse::Failure why{};
  const bool ok = Connection::instance().run(
      [&](pa_context* c, pa_context_success_cb_t cb, void* data) {
        // PulseAudio numbers sinks and sources separately, so index 3 can be one of each. The side
        // has to pick the call.
        return sink ? pa_context_set_sink_mute_by_index(c, index, mute, cb, data)
                    : pa_context_set_source_mute_by_index(c, index, mute, cb, data);
      },
      &why);
  if (ok) return kAudioHardwareNoError;
  // Refused: the device went away between the lookup and the change.
  return why == pulse::Failure::Refused ? kAudioHardwareBadObjectError : kAudioHardwareNotRunningError;
}

}  // namespace

// Does the full lookup, so an existing device property also reads as absent while the server
// cannot be reached.
bool hasProperty(AudioObjectID object, const AudioObjectPropertyAddress& address) {
  return lookup(object, address).status == kAudioHardwareNoError;
}

OSStatus getPropertyDataSize(AudioObjectID object, const AudioObjectPropertyAddress& address, uint32_t* outDataSize) {
  if (outDataSize == nullptr) return kAudioHardwareIllegalOperationError;
  Value v = lookup(object, address);
  // On failure the caller's size keeps its old value.
  if (v.status != kAudioHardwareNoError) return v.status;
  *outDataSize = static_cast<uint32_t>(v.bytes.size());
  return kAudioHardwareNoError;
}

OSStatus getPropertyData(AudioObjectID object, const AudioObjectPropertyAddress& address, uint32_t* ioDataSize,
                         void* outData) {
  // A null buffer is accepted with size 0: lists and text then succeed with 0 bytes, while scalars
  // fail the size check below.
  if (ioDataSize == nullptr || (outData == nullptr && *ioDataSize > 0)) return kAudioHardwareIllegalOperationError;
  Value v = lookup(object, address);
  if (v.status != kAudioHardwareNoError) return v.status;
  if (v.fixedSize && *ioDataSize < v.bytes.size()) return kAudioHardwareBadPropertySizeError;
  // Lists and text are cut to fit: three ids take 12 bytes, and a buffer of 8 gets the first two,
  // with *ioDataSize set to 8. Callers that need everything ask getPropertyDataSize first.
  const auto n = static_cast<uint32_t>(std::min<std::size_t>(*ioDataSize, v.bytes.size()));
  if (n > 0) std::memcpy(outData, v.bytes.data(), n);
  *ioDataSize = n;
  return kAudioHardwareNoError;
}

OSStatus isPropertySettable(AudioObjectID object, const AudioObjectPropertyAddress& address, bool* outIsSettable) {
  if (outIsSettable == nullptr) return kAudioHardwareIllegalOperationError;
  Value v = lookup(object, address);
  if (v.status != kAudioHardwareNoError) return v.status;
  *outIsSettable = v.settable;
  return kAudioHardwareNoError;
}

OSStatus setPropertyData(AudioObjectID object, const AudioObjectPropertyAddress& address, uint32_t dataSize,
                         const void* data) {
  if (data == nullptr && dataSize > 0) return kAudioHardwareIllegalOperationError;
  // Reading the current value first settles three things for the write: that the property exists,
  // that it may be set, and its exact size.
  Value v = lookup(object, address);
  if (v.status != kAudioHardwareNoError) return v.status;
  if (!v.settable) return kAudioHardwareIllegalOperationError;
  if (dataSize != v.bytes.size()) return kAudioHardwareBadPropertySizeError;
  // The settable values are device ids and the mute flag, all 4 bytes, so the size check above
  // ensures this copy stays within data. A new settable property of another size would need its
  // own handling.
  uint32_t value = 0;
  std::memcpy(&value, data, sizeof value);
  // The object alone decides: the settable system properties are the two defaults, and mute is the
  // one settable device property.
  if (object == kAudioObjectSystemObject)
    return setDefault(value, address.mSelector == kAudioHardwarePropertyDefaultOutputDevice);
  return setMute(object, value);
}

}  // namespace platform::linuxdesk::core_audio
