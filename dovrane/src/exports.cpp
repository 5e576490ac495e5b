// The C entry points: argument checks, the fence that keeps everything thrown on this side,
// result strings, and delivery of asynchronous results on the main queue.
#include <dovrane.h>

#include "focused_info.h"
#include "related_content.h"
#include "visible_text.h"

#include <common/export.h>
#include <common/log.h>
#include <common/result_string.h>
#include <platform/dispatch.h>

#include <string>

// The codes the header names are the ones the core returns.
static_assert(dovrane::kEnhancedInterfaceSet == DOVRANE_ENHANCED_UI_SET);
static_assert(dovrane::kEnhancedInterfaceNoPermission == DOVRANE_ENHANCED_UI_NO_PERMISSION);
static_assert(dovrane::kEnhancedInterfaceNoFrontmostApp == DOVRANE_ENHANCED_UI_NO_APP);
static_assert(dovrane::kEnhancedInterfaceNoWindow == DOVRANE_ENHANCED_UI_NO_WINDOW);
static_assert(dovrane::kEnhancedInterfaceNotSettable == DOVRANE_ENHANCED_UI_NOT_SET);

namespace {

// A result string, or `fallback` when the body failed (only when memory ran out).
template <typename Body>
char* resultOf(const char* name, const char* fallback, Body&& body) {
  char* result = common::exportFence(name, static_cast<char*>(nullptr), [&]() -> char* {
    return common::makeResultString(body());
  });
  return result != nullptr ? result : common::makeResultString(fallback);
}

// Runs `work` (which produces a result string) on the user-initiated global queue and
// hands its result to `callback` on the main queue: exactly once per request.
template <typename Work>
void deliverAsync(const char* name, dovrane_result_callback callback, Work work) {
  if (callback == nullptr) {
    DN_LOG(name, ": no callback, request ignored");
    return;
  }
  common::exportFenceVoid(name, [&] {
    platform::globalQueue(platform::QoS::UserInitiated).async([name, callback, work] {
      char* result = work();
      common::exportFenceVoid(name, [&] {
        platform::mainQueue().async([callback, result] { callback(result); });
        result = nullptr;
      });
      // Only when the main queue refused the block: nobody will receive the string.
      common::freeResultString(result);
    });
  });
}

constexpr const char* kSerializeFailed = R"({"error": "Failed to serialize result"})";

char* focusedAppInfo() {
  return common::exportFence("getFocusedAppInfo", static_cast<char*>(nullptr), []() -> char* {
    auto json = dovrane::getFocusedAppInfoSync();
    return json ? common::makeResultString(*json) : nullptr;
  });
}

char* focusedElementInfo() {
  return resultOf("getFocusedElementInfo", "{}", [] { return dovrane::getFocusedElementInfoSync(); });
}

char* focusedVisibleText(int32_t maxLength, int32_t timeoutMs) {
  return resultOf("getFocusedVisibleText", "",
                  [&] { return dovrane::getFocusedVisibleTextSync(maxLength, timeoutMs); });
}

char* focusedElementRelatedContent(int32_t beforeChars, int32_t afterChars, int32_t timeoutMs) {
  return resultOf("getFocusedElementRelatedContent", kSerializeFailed, [&] {
    return dovrane::getFocusedElementRelatedContentSync(beforeChars, afterChars, timeoutMs);
  });
}

}  // namespace

DN_EXPORT char* getFocusedAppInfo(void) { return focusedAppInfo(); }

DN_EXPORT void getFocusedAppInfoAsync(dovrane_result_callback callback) {
  deliverAsync("getFocusedAppInfoAsync", callback, [] { return focusedAppInfo(); });
}

DN_EXPORT char* getFocusedElementInfo(void) { return focusedElementInfo(); }

DN_EXPORT void getFocusedElementInfoAsync(dovrane_result_callback callback) {
  deliverAsync("getFocusedElementInfoAsync", callback, [] { return focusedElementInfo(); });
}

DN_EXPORT char* getFocusedVisibleText(int32_t maxLength, int32_t timeoutMs) {
  return focusedVisibleText(maxLength, timeoutMs);
}

DN_EXPORT void getFocusedVisibleTextAsync(int32_t maxLength, int32_t timeoutMs, dovrane_result_callback callback) {
  deliverAsync("getFocusedVisibleTextAsync", callback,
               [maxLength, timeoutMs] { return focusedVisibleText(maxLength, timeoutMs); });
}

DN_EXPORT char* getFocusedElementRelatedContent(int32_t beforeChars, int32_t afterChars, int32_t timeoutMs) {
  return focusedElementRelatedContent(beforeChars, afterChars, timeoutMs);
}

DN_EXPORT void getFocusedElementRelatedContentAsync(int32_t beforeChars, int32_t afterChars, int32_t timeoutMs,
                                                    dovrane_result_callback callback) {
  deliverAsync("getFocusedElementRelatedContentAsync", callback, [beforeChars, afterChars, timeoutMs] {
    return focusedElementRelatedContent(beforeChars, afterChars, timeoutMs);
  });
}

DN_EXPORT int32_t setFocusedWindowEnhancedUserInterface(void) {
  return common::exportFence("setFocusedWindowEnhancedUserInterface",
                             static_cast<int32_t>(dovrane::kEnhancedInterfaceNotSettable),
                             [] { return dovrane::setFocusedWindowEnhancedUserInterface(); });
}

DN_EXPORT void freeString(char* string) { common::freeResultString(string); }
