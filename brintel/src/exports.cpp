// The C entry points of libbrintel: argument checks, the export fence, plain C values.
#include <brintel.h>

#include "audio_devices.h"
#include "latency_monitor.h"
#include "lid_launch_trust.h"
#include "output_mute.h"

#include "device_identifier.h"
#include "fingerprint_log.h"

#include <common/export.h>
#include <common/log.h>
#include <common/result_string.h>
#include <common/stdout_line.h>
#include <common/text.h>
#include <platform/dispatch.h>

#include <cstring>
#include <string>

namespace {

// A result string of the devices JSON; a copy of the memory error when that cannot be made
// (null only if even that fails).
char* devicesResultString() noexcept {
  try {
    // A null copy and an exception both fall through to the memory error below, so a failure while
    // the JSON is built still gives the caller readable text.
    if (char* copy = common::makeResultString(brintel::AudioDeviceManager::getAudioDevicesJSON())) return copy;
  } catch (...) {
  }
  return common::makeResultString(brintel::AudioDeviceManager::kMemoryFailure);
}

// Runs `work` on the user-initiated global queue and hands its value to `deliver` on the
// main queue: exactly one delivery per request.
template <typename Work, typename Deliver>
void runAsync(Work work, Deliver deliver) {
  // Both callables are copied into the block because the exported function has usually returned
  // before it runs. Nothing here catches what `work` throws, so callers pass work that is
  // `noexcept` or brings its own fence.
  platform::globalQueue(platform::QoS::UserInitiated).async([work, deliver] {
    auto value = work();
    platform::mainQueue().async([deliver, value] { deliver(value); });
  });
}

}  // namespace

DN_EXPORT char* getAudioDevicesJSON(void) {
  return common::exportFence("getAudioDevicesJSON", static_cast<char*>(nullptr), [] { return devicesResultString(); });
}

DN_EXPORT void getAudioDevicesJSONAsync(brintel_text_callback callback) {
  common::exportFenceVoid("getAudioDevicesJSONAsync", [callback] {
    if (callback == nullptr) return;
    // The string pointer is passed on as it is and not released here, so it outlives the callback.
    runAsync([] { return devicesResultString(); }, [callback](char* text) { callback(text); });
  });
}

DN_EXPORT int32_t muteAudio(void) {
  return common::exportFence("muteAudio", int32_t{0}, [] {
    const bool done = brintel::SystemAudioMuteManager::setMute(true);
    common::printLine(done ? "System audio muted successfully." : "Error: Failed to mute system audio.");
    // 1 means the change succeeded and 0 that it failed, the same 0 the fence is given as its
    // fallback.
    return int32_t{done ? 1 : 0};
  });
}

DN_EXPORT int32_t unmuteAudio(void) {
  return common::exportFence("unmuteAudio", int32_t{0}, [] {
    const bool done = brintel::SystemAudioMuteManager::setMute(false);
    common::printLine(done ? "System audio unmuted successfully." : "Error: Failed to unmute system audio.");
    return int32_t{done ? 1 : 0};
  });
}

DN_EXPORT int32_t isAudioMuted(void) {
  return common::exportFence("isAudioMuted", int32_t{-1}, [] {
    const auto muted = brintel::SystemAudioMuteManager::isMuted();
    // The optional has three outcomes: holding true gives 1, holding false gives 0, and an empty
    // one gives -1, which is also the fence's fallback.
    return int32_t{muted ? (*muted ? 1 : 0) : -1};
  });
}

DN_EXPORT void testDeviceListLatency(brintel_text_callback callback) {
  common::exportFenceVoid("testDeviceListLatency", [callback] {
    if (callback == nullptr) return;
    // The pointer belongs to the monitor's string and is good only during the callback; a receiver
    // that wants the text later must copy it.
    brintel::AudioMonitor::shared()->testDeviceListLatency([callback](const std::string& text) { callback(text.c_str()); });
  });
}

DN_EXPORT void testAudioLatency(brintel_text_callback callback) {
  common::exportFenceVoid("testAudioLatency", [callback] {
    if (callback == nullptr) return;
    // With devices present the callback runs after this function has returned, so it must stay
    // callable until then.
    brintel::AudioMonitor::shared()->testAudioLatency([callback](const std::string& text) { callback(text.c_str()); });
  });
}

DN_EXPORT char* getDeviceId(void) {
  return common::exportFence("getDeviceId", static_cast<char*>(nullptr), [] {
    FINGERPRINT_LOG("getDeviceId()", "========== C interface call started ==========");
    const std::string id = brintel::DeviceIdentifier::getDeviceId();
    FINGERPRINT_LOG("getDeviceId()", "========== C interface call ended, returning: ", id, " ==========");
    // `id` is destroyed on return, so the caller gets a separate result string instead of a
    // pointer into it.
    return common::makeResultString(id);
  });
}

DN_EXPORT int32_t deviceIsLidOpen(void) {
  return common::exportFence("deviceIsLidOpen", int32_t{-1}, [] { return int32_t{brintel::getClamshellState()}; });
}

DN_EXPORT void deviceIsLidOpenAsync(brintel_code_callback callback) {
  common::exportFenceVoid("deviceIsLidOpenAsync", [callback] {
    if (callback == nullptr) return;
    runAsync(
        [] {
          // The outer fence has been left by the time this runs on the global queue, so the work
          // needs its own, with the same -1 as the synchronous call.
          return common::exportFence("deviceIsLidOpenAsync", int32_t{-1},
                                     [] { return int32_t{brintel::getClamshellState()}; });
        },
        [callback](int32_t code) { callback(code); });
  });
}

DN_EXPORT bool launchApplicationByName(const char* name) {
  return common::exportFence("launchApplicationByName", false, [name] {
    if (name == nullptr || name[0] == '\0') return false;
    // The view borrows the caller's memory without copying it, so `name` must stay unchanged until
    // the launch call returns.
    const std::string_view raw(name, std::strlen(name));
    if (!common::text::isValidUtf8(raw)) {
      // No application can carry a name that is not text; say so in readable form.
      common::printLine("Application not found: " + common::text::repairedUtf8(raw));
      return false;
    }
    return brintel::launchApplication(raw);
  });
}

DN_EXPORT int32_t checkAccessibilityPermission(void) {
  return common::exportFence("checkAccessibilityPermission", int32_t{0},
                             [] { return brintel::accessibilityPermission(); });
}
