// Checked reads of audio hardware properties: a value counts only when the call succeeds
// and delivers exactly the bytes the type needs; variable-sized data is bounded, and
// nothing is ever read past what the hardware actually wrote.
#pragma once

#include <platform/core_audio.h>

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace brintel::audio {

using platform::core_audio::AudioObjectID;
using platform::core_audio::AudioObjectPropertyAddress;
using platform::core_audio::OSStatus;

// Largest variable-sized property we accept (device list, stream configuration, text).
// Real values are tiny; a bigger size is a broken driver, not data worth allocating for.
inline constexpr uint32_t kMaxPropertyBytes = 1u << 20;

inline AudioObjectPropertyAddress address(uint32_t selector,
                                          uint32_t scope = platform::core_audio::kAudioObjectPropertyScopeGlobal) {
  return {selector, scope, platform::core_audio::kAudioObjectPropertyElementMain};
}

// A fixed-size value. `status` (optional) receives the call's status, or
// kAudioHardwareBadPropertySizeError when it succeeded with fewer bytes than the type.
template <typename T>
std::optional<T> readValue(AudioObjectID object, const AudioObjectPropertyAddress& where, OSStatus* status = nullptr) {
  T value{};
  uint32_t size = sizeof(T);
  OSStatus st = platform::core_audio::getPropertyData(object, where, &size, &value);
  if (st == platform::core_audio::kAudioHardwareNoError && size != sizeof(T))
    st = platform::core_audio::kAudioHardwareBadPropertySizeError;
  if (status) *status = st;
  if (st != platform::core_audio::kAudioHardwareNoError) return std::nullopt;
  return value;
}

// Variable-sized data: the size query, then a read of at most that many bytes; the result
// holds only the bytes the read delivered. Nothing when either call fails or the size is
// above kMaxPropertyBytes. `sizeStatus` and `readStatus` (optional) receive the statuses.
struct Bytes {
  std::vector<uint64_t> storage;  // 8-byte aligned, so structures can be read from it
  uint32_t size = 0;
  const uint8_t* data() const { return reinterpret_cast<const uint8_t*>(storage.data()); }
};
std::optional<Bytes> readBytes(AudioObjectID object, const AudioObjectPropertyAddress& where,
                               OSStatus* sizeStatus = nullptr, OSStatus* readStatus = nullptr);

// Whether the size query succeeds with a non-zero size.
bool hasNonEmptyData(AudioObjectID object, const AudioObjectPropertyAddress& where);

}  // namespace brintel::audio
