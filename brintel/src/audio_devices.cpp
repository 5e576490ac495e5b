/*
 * Builds a JSON report of the audio devices a user can record from or play to. getAudioDevicesJSON
 * reads the default devices and the device list, queries the properties of one device after
 * another, sorts the records into input and output lists and encodes them. Only a failure to get
 * the list or to encode the result replaces the report with an error; an unreadable property of a
 * single device falls back to a default or is left out. The asynchronous form runs the same work
 * on a background queue and delivers the text on the main queue.
 */
#include "audio_devices.h"

#include "audio_properties.h"

#include <common/json.h>
#include <common/text.h>
#include <platform/dispatch.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace brintel {

using namespace platform::core_audio;
using audio::address;
using audio::readValue;

// These strings go into the JSON as transportType, so changing one changes the output that readers
// see.
std::string_view rawValue(AudioDeviceTransportType type) {
  switch (type) {
    case AudioDeviceTransportType::bluetooth: return "Bluetooth";
    case AudioDeviceTransportType::usb: return "USB";
    case AudioDeviceTransportType::builtIn: return "Built-in";
    case AudioDeviceTransportType::airPlay: return "AirPlay";
    case AudioDeviceTransportType::thunderbolt: return "Thunderbolt";
    case AudioDeviceTransportType::virtual_: return "Virtual";
    case AudioDeviceTransportType::pci: return "PCI";
    case AudioDeviceTransportType::fireWire: return "FireWire";
    case AudioDeviceTransportType::unknown: break;
  }
  return "Unknown";
}

// Both Bluetooth codes map to one type, and a code not listed here becomes unknown, so new
// hardware kinds still appear in the report.
AudioDeviceTransportType transportTypeFromCode(uint32_t code) {
  switch (code) {
    case kAudioDeviceTransportTypeBluetooth:
    case kAudioDeviceTransportTypeBluetoothLE: return AudioDeviceTransportType::bluetooth;
    case kAudioDeviceTransportTypeUSB: return AudioDeviceTransportType::usb;
    case kAudioDeviceTransportTypeBuiltIn: return AudioDeviceTransportType::builtIn;
    case kAudioDeviceTransportTypeAirPlay: return AudioDeviceTransportType::airPlay;
    case kAudioDeviceTransportTypeThunderbolt: return AudioDeviceTransportType::thunderbolt;
    case kAudioDeviceTransportTypeVirtual: return AudioDeviceTransportType::virtual_;
    case kAudioDeviceTransportTypePCI: return AudioDeviceTransportType::pci;
    case kAudioDeviceTransportTypeFireWire: return AudioDeviceTransportType::fireWire;
    default: return AudioDeviceTransportType::unknown;
  }
}

namespace {

// The failure the device-list errors carry: the hardware's status and a message, which
// is also the error's localized description.
struct AudioError {
  // Kept with the error, but getAudioDevicesJSON puts only the message into its answer.
  OSStatus code;
  // A view that owns nothing: the text must outlive the error, as the string literals used in
  // readDeviceList do.
  std::string_view message;
};

// What the platform's encoder says when it refuses a value.
constexpr std::string_view kEncoderErrorDescription =
    "The data couldn\xE2\x80\x99t be written because it isn\xE2\x80\x99t in the correct format.";

std::string errorText(std::string_view description) { return common::json::errorObject(description); }

common::json::OrderedValue encode(const AudioDeviceInfo& d) {
  common::json::OrderedValue v = common::json::OrderedValue::object();
  v["deviceID"] = d.deviceID;
  v["name"] = d.name;
  v["manufacturer"] = d.manufacturer;
  v["transportType"] = std::string(rawValue(d.transportType));
  v["isInput"] = d.isInput;
  v["isOutput"] = d.isOutput;
  v["isDefault"] = d.isDefault;
  v["sampleRate"] = d.sampleRate;
  v["channels"] = d.channels;
  // Volume and mute are written only when they were read, so a missing key means unknown, which
  // differs from 0 or false.
  if (d.volume) v["volume"] = common::json::doubleFromFloat(*d.volume);
  if (d.isMuted) v["isMuted"] = *d.isMuted;
  v["isAlive"] = d.isAlive;
  return v;
}

common::json::OrderedValue encode(const AudioDevicesResult& r) {
  common::json::OrderedValue v = common::json::OrderedValue::object();
  // The arrays are created before the loops so that a list without devices still appears as an
  // empty array.
  v["inputDevices"] = common::json::OrderedValue::array();
  for (const auto& d : r.inputDevices) v["inputDevices"].push_back(encode(d));
  v["outputDevices"] = common::json::OrderedValue::array();
  for (const auto& d : r.outputDevices) v["outputDevices"].push_back(encode(d));
  if (r.defaultInputDeviceID) v["defaultInputDeviceID"] = *r.defaultInputDeviceID;
  if (r.defaultOutputDeviceID) v["defaultOutputDeviceID"] = *r.defaultOutputDeviceID;
  return v;
}

// The device list, or the error that stops the whole answer.
struct DeviceList {
  // Left empty whenever error is set, so callers check the error first.
  std::vector<AudioObjectID> ids;
  std::optional<AudioError> error;
};

// Asks for the size, allocates that much, then asks for the data. Either call can fail, and each
// has its own message.
DeviceList readDeviceList() {
  const auto where = address(kAudioHardwarePropertyDevices);
  uint32_t size = 0;
  OSStatus status = getPropertyDataSize(kAudioObjectSystemObject, where, &size);
  // Bounds the reported size before anything is allocated, and sends an excessive one down the
  // same failure path as a refused call.
  if (status == kAudioHardwareNoError && size > audio::kMaxPropertyBytes) status = kAudioHardwareBadPropertySizeError;
  if (status != kAudioHardwareNoError) return {{}, AudioError{status, "Failed to get device list size"}};

  // The division drops a partial trailing entry: with 4-byte identifiers, a size of 10 gives 2
  // entries and a request for 8 bytes.
  std::vector<AudioObjectID> ids(size / sizeof(AudioObjectID), 0);
  uint32_t bytes = static_cast<uint32_t>(ids.size() * sizeof(AudioObjectID));
  // An empty vector's data() may be null, so the call gets the address of this variable instead,
  // with a byte count of 0.
  AudioObjectID none = 0;
  status = getPropertyData(kAudioObjectSystemObject, where, &bytes, ids.empty() ? &none : ids.data());
  if (status != kAudioHardwareNoError) return {{}, AudioError{status, "Failed to get device list"}};
  // Devices can go away between the two calls: keep only the identifiers really written.
  ids.resize(std::min<std::size_t>(ids.size(), bytes / sizeof(AudioObjectID)));
  return {std::move(ids), std::nullopt};
}

// A reading that is not a finite number counts as unreadable (JSON cannot carry it).
template <typename T>
std::optional<T> finite(std::optional<T> value) {
  if (value && !std::isfinite(*value)) return std::nullopt;
  return value;
}

}  // namespace

// Handles the two text properties only; another selector gives none without a query. An empty text
// also gives none, so the caller's "Unknown" names apply to it as well.
std::optional<std::string> AudioDeviceManager::getDeviceProperty(AudioObjectID deviceID, uint32_t selector) {
  if (selector != kAudioObjectPropertyName && selector != kAudioObjectPropertyManufacturer) return std::nullopt;
  auto bytes = audio::readBytes(deviceID, address(selector));
  if (!bytes || bytes->size == 0) return std::nullopt;
  std::string text(reinterpret_cast<const char*>(bytes->data()), bytes->size);
  // Bytes that are not UTF-8 are not a string.
  if (!common::text::isValidUtf8(text)) return std::nullopt;
  return text;
}

// Adds up the channels of all buffers in the stream configuration for one direction. Data that is
// unreadable or too short to hold the count gives 0.
int AudioDeviceManager::getChannelCount(AudioObjectID deviceID, bool isInput) {
  const auto where = address(kAudioDevicePropertyStreamConfiguration,
                             isInput ? kAudioObjectPropertyScopeInput : kAudioObjectPropertyScopeOutput);
  auto list = audio::readBytes(deviceID, where);
  if (!list || list->size < sizeof(uint32_t)) return 0;
  uint32_t declared = 0;
  std::memcpy(&declared, list->data(), sizeof declared);
  // The count may claim more buffers than the data holds: read only those that are there.
  const std::size_t present =
      list->size >= kAudioBufferListHeaderSize ? (list->size - kAudioBufferListHeaderSize) / sizeof(AudioBuffer) : 0;
  // With 4 buffers declared but data for only 2, the loop reads 2 and never goes past the end.
  const std::size_t count = std::min<std::size_t>(declared, present);
  // A 64-bit sum keeps several large 32-bit counts from wrapping around; the result is capped to
  // the range of int at the end.
  uint64_t channels = 0;
  for (std::size_t i = 0; i < count; ++i) {
    AudioBuffer buffer;
    // The entries start after the header, whose size is its own constant and need not equal that
    // of the count. Copying avoids reading through a pointer that may be misaligned.
    std::memcpy(&buffer, list->data() + kAudioBufferListHeaderSize + i * sizeof(AudioBuffer), sizeof buffer);
    channels += buffer.mNumberChannels;
  }
  return static_cast<int>(std::min<uint64_t>(channels, std::numeric_limits<int>::max()));
}

std::string AudioDeviceManager::getAudioDevicesJSON() {
  // A default that cannot be read does not stop the report: its key is left out and it marks no
  // device.
  const auto defaultInput = readValue<AudioObjectID>(kAudioObjectSystemObject,
                                                     address(kAudioHardwarePropertyDefaultInputDevice));
  const auto defaultOutput = readValue<AudioObjectID>(kAudioObjectSystemObject,
                                                      address(kAudioHardwarePropertyDefaultOutputDevice));
  DeviceList list = readDeviceList();
  if (list.error) return errorText(list.error->message);

  AudioDevicesResult result;
  for (AudioObjectID id : list.ids) {
    // Only a flag that was read and equals 1 hides a device; when the property is unreadable the
    // device stays in.
    const auto privateFlag = readValue<uint32_t>(id, address(kAudioDevicePropertyPrivateToSystem));
    if (privateFlag && *privateFlag == 1) continue;

    AudioDeviceInfo info;
    info.deviceID = id;
    info.name = getDeviceProperty(id, kAudioObjectPropertyName).value_or("Unknown Name");
    info.manufacturer = getDeviceProperty(id, kAudioObjectPropertyManufacturer).value_or("Unknown Manufacturer");
    // The two directions are tested separately because one device can have streams in both.
    info.isInput = audio::hasNonEmptyData(id, address(kAudioDevicePropertyStreams, kAudioObjectPropertyScopeInput));
    info.isOutput = audio::hasNonEmptyData(id, address(kAudioDevicePropertyStreams, kAudioObjectPropertyScopeOutput));
    // "Device has no input or output streams.": not a device the user can record or play with.
    if (!info.isInput && !info.isOutput) continue;

    const auto transport = readValue<uint32_t>(id, address(kAudioDevicePropertyTransportType));
    info.transportType = transport ? transportTypeFromCode(*transport) : AudioDeviceTransportType::unknown;
    // An unreadable or non-finite rate is reported as 0.0, unlike volume, which is left out.
    info.sampleRate = finite(readValue<double>(id, address(kAudioDevicePropertyNominalSampleRate))).value_or(0.0);
    // Input takes precedence for a device with both directions: channels, volume and mute are then
    // read from the input side.
    info.channels = getChannelCount(id, info.isInput);
    const uint32_t scope = info.isInput ? kAudioObjectPropertyScopeInput : kAudioObjectPropertyScopeOutput;
    info.volume = finite(readValue<float>(id, address(kAudioDevicePropertyVolumeScalar, scope)));
    if (const auto mute = readValue<uint32_t>(id, address(kAudioDevicePropertyMute, scope))) info.isMuted = *mute == 1;
    const auto alive = readValue<uint32_t>(id, address(kAudioDevicePropertyDeviceIsAlive));
    // An unreadable state counts as not alive.
    info.isAlive = alive && *alive == 1;
    // True when the device is the default in either direction. The two default identifiers in the
    // result tell which one.
    info.isDefault = (defaultInput && *defaultInput == id) || (defaultOutput && *defaultOutput == id);

    // A device with both directions is added to both lists with the same record.
    if (info.isInput) result.inputDevices.push_back(info);
    if (info.isOutput) result.outputDevices.push_back(info);
  }
  result.defaultInputDeviceID = defaultInput;
  result.defaultOutputDeviceID = defaultOutput;

  auto text = common::json::writePretty(encode(result));
  // The encoder's refusal is wrapped as an error object, while text that is not valid UTF-8 is
  // answered with the fixed kEncodeFailure string as it stands.
  if (!text) return errorText(kEncoderErrorDescription);
  if (!common::text::isValidUtf8(*text)) return std::string(kEncodeFailure);
  return std::move(*text);
}

// The completion must not be empty, since calling an empty std::function throws. It runs on the
// main queue, so slow work in it holds up that queue.
void AudioDeviceManager::getAudioDevicesJSONAsync(std::function<void(const std::string&)> completion) {
  platform::globalQueue(platform::QoS::UserInitiated).async([completion = std::move(completion)] {
    std::string text = getAudioDevicesJSON();
    // The text is moved into the inner block, which owns it until the completion returns; the
    // completion gets a reference and must copy the text to keep it longer.
    platform::mainQueue().async([completion, text = std::move(text)] { completion(text); });
  });
}

}  // namespace brintel
