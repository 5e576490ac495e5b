/*
 * Reads hardware properties of unknown length in two steps, a size query and then the data call,
 * and reports each call's status separately.
 */
#include "audio_properties.h"

namespace brintel::audio {

using namespace platform::core_audio;

std::optional<Bytes> readBytes(AudioObjectID object, const AudioObjectPropertyAddress& where, OSStatus* sizeStatus,
                               OSStatus* readStatus) {
  uint32_t size = 0;
  OSStatus st = getPropertyDataSize(object, where, &size);
  // An oversized answer turns into an error here, before anything is allocated; `readStatus` then
  // stays untouched.
  if (st == kAudioHardwareNoError && size > kMaxPropertyBytes) st = kAudioHardwareBadPropertySizeError;
  if (sizeStatus) *sizeStatus = st;
  if (st != kAudioHardwareNoError) return std::nullopt;

  Bytes bytes;
  // Rounds up to whole 8-byte words: 12 bytes take (12 + 7) / 8 = 2.
  bytes.storage.assign((size + 7) / 8, 0);
  bytes.size = size;
  uint64_t empty = 0;
  // An empty vector may have no address, so `empty` stands in.
  st = getPropertyData(object, where, &bytes.size, size > 0 ? static_cast<void*>(bytes.storage.data()) : &empty);
  if (readStatus) *readStatus = st;
  if (st != kAudioHardwareNoError) return std::nullopt;
  if (bytes.size > size) bytes.size = size;  // never trust a size beyond our buffer
  return bytes;
}

bool hasNonEmptyData(AudioObjectID object, const AudioObjectPropertyAddress& where) {
  uint32_t size = 0;
  return getPropertyDataSize(object, where, &size) == kAudioHardwareNoError && size != 0;
}

}  // namespace brintel::audio
