// The audio hardware: a system object and audio devices whose properties are addressed by
// selector, scope and element (four-character codes), read and written as raw bytes with a
// status per call, as the platform's hardware abstraction layer offers them.
//
// Every call may run on any thread at the same time as any other. Data is copied in and
// out; nothing the caller receives refers to the hardware's own storage.
#pragma once

#include <platform/api.h>

#include <cstddef>
#include <cstdint>

namespace platform::core_audio {

using AudioObjectID = uint32_t;
using OSStatus = int32_t;

// 'abcd' as the 32-bit value the platform uses for four-character codes.
constexpr uint32_t fourCharCode(const char (&code)[5]) {
  return (static_cast<uint32_t>(static_cast<unsigned char>(code[0])) << 24) |
         (static_cast<uint32_t>(static_cast<unsigned char>(code[1])) << 16) |
         (static_cast<uint32_t>(static_cast<unsigned char>(code[2])) << 8) |
         static_cast<uint32_t>(static_cast<unsigned char>(code[3]));
}

struct AudioObjectPropertyAddress {
  uint32_t mSelector = 0;
  uint32_t mScope = 0;
  uint32_t mElement = 0;
};

// ---- objects, scopes and elements ---------------------------------------------------------

inline constexpr AudioObjectID kAudioObjectUnknown = 0;
inline constexpr AudioObjectID kAudioObjectSystemObject = 1;

inline constexpr uint32_t kAudioObjectPropertyScopeGlobal = fourCharCode("glob");
inline constexpr uint32_t kAudioObjectPropertyScopeInput = fourCharCode("inpt");
inline constexpr uint32_t kAudioObjectPropertyScopeOutput = fourCharCode("outp");
inline constexpr uint32_t kAudioObjectPropertyElementMain = 0;

// ---- selectors ------------------------------------------------------------------------------

// System object: the device list (an array of AudioObjectID) and the default devices.
inline constexpr uint32_t kAudioHardwarePropertyDevices = fourCharCode("dev#");
inline constexpr uint32_t kAudioHardwarePropertyDefaultInputDevice = fourCharCode("dIn ");
inline constexpr uint32_t kAudioHardwarePropertyDefaultOutputDevice = fourCharCode("dOut");

// Text properties. On this platform their data is the text's UTF-8 bytes, without a
// terminator; their size is the byte count.
inline constexpr uint32_t kAudioObjectPropertyName = fourCharCode("lnam");
inline constexpr uint32_t kAudioObjectPropertyManufacturer = fourCharCode("lmak");

// Devices.
inline constexpr uint32_t kAudioDevicePropertyStreams = fourCharCode("stm#");              // AudioObjectID[]
inline constexpr uint32_t kAudioDevicePropertyTransportType = fourCharCode("tran");        // uint32_t
inline constexpr uint32_t kAudioDevicePropertyNominalSampleRate = fourCharCode("nsrt");    // double
inline constexpr uint32_t kAudioDevicePropertyStreamConfiguration = fourCharCode("slay");  // AudioBufferList
inline constexpr uint32_t kAudioDevicePropertyVolumeScalar = fourCharCode("volm");         // float, 0..1
inline constexpr uint32_t kAudioDevicePropertyMute = fourCharCode("mute");                 // uint32_t, 1 muted
inline constexpr uint32_t kAudioDevicePropertyDeviceIsAlive = fourCharCode("livn");        // uint32_t, 1 alive
// uint32_t; 1 marks a device the system keeps to itself (private aggregates and the like)
// and does not offer to users.
inline constexpr uint32_t kAudioDevicePropertyPrivateToSystem = fourCharCode("aip2");

// ---- transport types (values of 'tran') -------------------------------------------------------

inline constexpr uint32_t kAudioDeviceTransportTypeUnknown = 0;
inline constexpr uint32_t kAudioDeviceTransportTypeBuiltIn = fourCharCode("bltn");
inline constexpr uint32_t kAudioDeviceTransportTypeAggregate = fourCharCode("grup");
inline constexpr uint32_t kAudioDeviceTransportTypeVirtual = fourCharCode("virt");
inline constexpr uint32_t kAudioDeviceTransportTypePCI = fourCharCode("pci ");
inline constexpr uint32_t kAudioDeviceTransportTypeUSB = fourCharCode("usb ");
inline constexpr uint32_t kAudioDeviceTransportTypeFireWire = fourCharCode("1394");
inline constexpr uint32_t kAudioDeviceTransportTypeBluetooth = fourCharCode("blue");
inline constexpr uint32_t kAudioDeviceTransportTypeBluetoothLE = fourCharCode("blea");
inline constexpr uint32_t kAudioDeviceTransportTypeHDMI = fourCharCode("hdmi");
inline constexpr uint32_t kAudioDeviceTransportTypeDisplayPort = fourCharCode("dprt");
inline constexpr uint32_t kAudioDeviceTransportTypeAirPlay = fourCharCode("airp");
inline constexpr uint32_t kAudioDeviceTransportTypeThunderbolt = fourCharCode("thun");

// ---- statuses ---------------------------------------------------------------------------------

inline constexpr OSStatus kAudioHardwareNoError = 0;
inline constexpr OSStatus kAudioHardwareNotRunningError = static_cast<OSStatus>(fourCharCode("stop"));
inline constexpr OSStatus kAudioHardwareUnspecifiedError = static_cast<OSStatus>(fourCharCode("what"));
inline constexpr OSStatus kAudioHardwareUnknownPropertyError = static_cast<OSStatus>(fourCharCode("who?"));
inline constexpr OSStatus kAudioHardwareBadPropertySizeError = static_cast<OSStatus>(fourCharCode("!siz"));
inline constexpr OSStatus kAudioHardwareIllegalOperationError = static_cast<OSStatus>(fourCharCode("nope"));
inline constexpr OSStatus kAudioHardwareBadObjectError = static_cast<OSStatus>(fourCharCode("!obj"));
inline constexpr OSStatus kAudioHardwareUnsupportedOperationError = static_cast<OSStatus>(fourCharCode("unop"));

// ---- stream configuration ('slay') ----------------------------------------------------------

// One buffer of a stream configuration. Only mNumberChannels is meaningful in a
// configuration; mData is always null there.
struct AudioBuffer {
  uint32_t mNumberChannels = 0;
  uint32_t mDataByteSize = 0;
  void* mData = nullptr;
};

// A variable-length list: mNumberBuffers entries follow the count. The data of 'slay' has
// this layout; its byte size bounds how many entries really follow, whatever the count says.
struct AudioBufferList {
  uint32_t mNumberBuffers = 0;
  AudioBuffer mBuffers[1];
};
inline constexpr std::size_t kAudioBufferListHeaderSize = offsetof(AudioBufferList, mBuffers);

// ---- property access --------------------------------------------------------------------------

// Whether the object has the property.
PLATFORM_API bool hasProperty(AudioObjectID object, const AudioObjectPropertyAddress& address);

// The size in bytes the property's data takes now (the device list's size changes as
// devices come and go, so it must be asked right before a read).
PLATFORM_API OSStatus getPropertyDataSize(AudioObjectID object, const AudioObjectPropertyAddress& address,
                                          uint32_t* outDataSize);

// Copies the property's data into `outData`, which holds `*ioDataSize` bytes; on return
// `*ioDataSize` is the number of bytes written. Arrays, lists and text are cut to what
// fits; a fixed-size value that does not fit fails with kAudioHardwareBadPropertySizeError.
PLATFORM_API OSStatus getPropertyData(AudioObjectID object, const AudioObjectPropertyAddress& address,
                                      uint32_t* ioDataSize, void* outData);

// Whether the property can be written.
PLATFORM_API OSStatus isPropertySettable(AudioObjectID object, const AudioObjectPropertyAddress& address,
                                         bool* outIsSettable);

// Writes the property; `dataSize` must match the property's size. Setting the system
// object's default input or output device takes effect at once.
PLATFORM_API OSStatus setPropertyData(AudioObjectID object, const AudioObjectPropertyAddress& address,
                                      uint32_t dataSize, const void* data);

}  // namespace platform::core_audio
