/* The public header compiles as C: every export is reachable through its C declaration. */
#include <brintel.h>

#include <stddef.h>

typedef char* (*text_export)(void);
typedef int32_t (*code_export)(void);

/* Referenced from the C++ tests so the linker keeps it. */
int brintel_header_check(void) {
  text_export texts[] = {getAudioDevicesJSON, getDeviceId};
  code_export codes[] = {muteAudio, unmuteAudio, isAudioMuted, deviceIsLidOpen, checkAccessibilityPermission};
  void (*with_text_callback[])(brintel_text_callback) = {getAudioDevicesJSONAsync, testDeviceListLatency,
                                                         testAudioLatency};
  void (*with_code_callback)(brintel_code_callback) = deviceIsLidOpenAsync;
  bool (*launch)(const char*) = launchApplicationByName;
  return (int)(sizeof texts / sizeof texts[0] + sizeof codes / sizeof codes[0] +
               sizeof with_text_callback / sizeof with_text_callback[0]) +
         (with_code_callback != NULL) + (launch != NULL);
}
