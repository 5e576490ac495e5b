// The audio hardware and capture discovery, as every backend must answer them: whole
// identifier lists, defaults that are unknown or listed, refusals of bad arguments,
// objects and selectors, and cutting versus refusing when a buffer is too small.
#include "contract.h"

#include <platform/capture.h>
#include <platform/core_audio.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

namespace {

using namespace platform::core_audio;

// Asks the system audio object and the devices it lists for properties, and checks the statuses,
// the sizes and how the answers agree with each other. at() builds the address of a property, in
// the global scope unless a case names a side. devices() supplies the identifiers that other cases
// walk or search, and hasStreams() tells whether one of them has an input or an output side. The
// cases only read, so they leave no state for one another.
AudioObjectPropertyAddress at(uint32_t selector, uint32_t scope = kAudioObjectPropertyScopeGlobal) {
  return {selector, scope, kAudioObjectPropertyElementMain};
}

// On the real desktop, only the private test desktop's own server may be asked.
void needAudioServer() {
  if (dn::contract::backend() == "linux" && std::getenv("PULSE_SERVER") == nullptr)
    GTEST_SKIP() << "needs the test desktop's PulseAudio (scripts/desktop/pulse.sh sets PULSE_SERVER)";
}

// Asks for the size first, then for the data. The second call takes the room in `read` and leaves
// there the bytes it filled, so the list is cut to what really came: with 4-byte identifiers, 12
// bytes announced and 8 delivered leave two entries, not a trailing zero. The checks are EXPECT
// because gtest's ASSERT cannot be used in a function that returns a value.
std::vector<AudioObjectID> devices() {
  uint32_t size = 0;
  EXPECT_EQ(getPropertyDataSize(kAudioObjectSystemObject, at(kAudioHardwarePropertyDevices), &size), kAudioHardwareNoError);
  EXPECT_EQ(size % sizeof(AudioObjectID), 0u);
  std::vector<AudioObjectID> ids(size / sizeof(AudioObjectID));
  uint32_t read = size;
  EXPECT_EQ(getPropertyData(kAudioObjectSystemObject, at(kAudioHardwarePropertyDevices), &read, ids.data()),
            kAudioHardwareNoError);
  ids.resize(read / sizeof(AudioObjectID));
  return ids;
}

// Asks only for the size of the stream list. An error and an empty list both count as having no
// streams on that side.
bool hasStreams(AudioObjectID id, uint32_t scope) {
  uint32_t size = 0;
  return getPropertyDataSize(id, at(kAudioDevicePropertyStreams, scope), &size) == kAudioHardwareNoError && size > 0;
}

const std::vector<dn::contract::Case> kAudioCases = {
    {"DeviceListHoldsWholeIdentifiersOfDevicesWithASide",
     [] {
       needAudioServer();
       const auto ids = devices();
       for (AudioObjectID id : ids) {
         // The unknown object is 0 and the system object 1, so this rules out both as devices.
         EXPECT_GT(id, kAudioObjectSystemObject);
         EXPECT_TRUE(hasStreams(id, kAudioObjectPropertyScopeInput) || hasStreams(id, kAudioObjectPropertyScopeOutput)) << id;
         // A count of exactly 1 means that no identifier is listed twice.
         EXPECT_EQ(std::count(ids.begin(), ids.end(), id), 1) << id;
       }
     }},
    {"DefaultDevicesAreUnknownOrListedOnTheirSide",
     [] {
       needAudioServer();
       const auto ids = devices();
       // Each default is paired with the scope in which it must have streams: an output device
       // that only records would fail.
       for (auto [selector, scope] : {std::pair{kAudioHardwarePropertyDefaultOutputDevice, kAudioObjectPropertyScopeOutput},
                                      std::pair{kAudioHardwarePropertyDefaultInputDevice, kAudioObjectPropertyScopeInput}}) {
         AudioObjectID id = 0;
         uint32_t size = sizeof id;
         // Having no default is a valid answer, given either as an error or as the unknown object.
         // Only a device that is actually named goes on to the checks below.
         if (getPropertyData(kAudioObjectSystemObject, at(selector), &size, &id) != kAudioHardwareNoError) continue;
         if (id == kAudioObjectUnknown) continue;
         EXPECT_NE(std::find(ids.begin(), ids.end(), id), ids.end()) << id;
         EXPECT_TRUE(hasStreams(id, scope)) << id;
       }
     }},
    {"BadArgumentsObjectsAndSelectorsAreRefused",
     [] {
       needAudioServer();
       // Room for one identifier, so that in the call with a null buffer the size is not what is
       // wrong.
       uint32_t size = 4;
       EXPECT_NE(getPropertyDataSize(kAudioObjectSystemObject, at(kAudioHardwarePropertyDevices), nullptr), kAudioHardwareNoError);
       EXPECT_NE(getPropertyData(kAudioObjectSystemObject, at(kAudioHardwarePropertyDevices), nullptr, nullptr),
                 kAudioHardwareNoError);
       EXPECT_NE(getPropertyData(kAudioObjectSystemObject, at(kAudioHardwarePropertyDevices), &size, nullptr),
                 kAudioHardwareNoError);
       // The selector is an ordinary one here, so the refusal has to come from the object. The
       // next two checks turn this round: a real object with a selector it does not have.
       EXPECT_NE(getPropertyDataSize(0x7ffffff0u, at(kAudioObjectPropertyName), &size), kAudioHardwareNoError);
       EXPECT_NE(getPropertyDataSize(kAudioObjectSystemObject, at(fourCharCode("zzzz")), &size), kAudioHardwareNoError);
       EXPECT_FALSE(hasProperty(kAudioObjectSystemObject, at(fourCharCode("zzzz"))));
       bool settable = true;
       EXPECT_NE(isPropertySettable(kAudioObjectSystemObject, at(kAudioHardwarePropertyDevices), nullptr), kAudioHardwareNoError);
       EXPECT_NE(isPropertySettable(0x7ffffff0u, at(kAudioDevicePropertyMute), &settable), kAudioHardwareNoError);
     }},
    {"SmallBuffersCutListsAndTextButRefuseValues",
     [] {
       needAudioServer();
       for (AudioObjectID id : devices()) {
         uint16_t half = 0;
         uint32_t size = sizeof half;
         // The sample rate is a 64-bit float, 8 bytes, and only 2 are offered. Part of a number
         // would be meaningless, so the call must fail, and with this very error rather than just
         // any.
         const OSStatus rate = getPropertyData(id, at(kAudioDevicePropertyNominalSampleRate), &size, &half);
         EXPECT_EQ(rate, kAudioHardwareBadPropertySizeError) << id;
         char name[2];
         size = sizeof name;
         // A refusal is accepted here. On success the reported size must stay within the 2 bytes
         // offered, since a caller would read that many from its buffer.
         if (getPropertyData(id, at(kAudioObjectPropertyName), &size, name) == kAudioHardwareNoError) {
           EXPECT_LE(size, sizeof name) << id;
         }
       }
     }},
    {"DiscoveryFindsNoAudioAmongVideoDevices",
     [] {
       needAudioServer();
       using namespace platform::capture;
       // The loop body is itself the failure: an empty result passes, and each device found is
       // reported by name.
       for (const auto& d : discoverDevices({DeviceType::Microphone, DeviceType::External}, MediaType::Video,
                                            Position::Unspecified))
         ADD_FAILURE() << "video discovery found " << d.localizedName;
     }},
};

}  // namespace

namespace dn::contract {
// The macro names Contract without its namespace, so it has to be used inside dn::contract.
DN_CONTRACT_TABLE(Audio, kAudioCases);
}  // namespace dn::contract
