'use strict';
// Every C export of the five libraries and of the platform library, as koffi prototypes,
// one table per library (its soname and its header). scripts/check-declarations.mjs holds
// each prototype against the header's declaration, so the two cannot drift apart.
//
// Strings the library hands over (result strings: the receiver frees them) are declared
// `void*`, so the pointer survives koffi's conversion and can be freed once copied;
// strings the host passes in, or that the library lends for the call, are `const char*`
// (koffi copies them). Callback parameters name the prototypes in `callbacks` below.

// The C callback types, declared for koffi. Their strings come as `void*`: a result string
// is freed once copied, a borrowed one only copied (with koffi.decode.string, before the
// callback returns; koffi's own conversion of a `const char*` callback argument keeps
// some memory for each call).
const callbacks = {
  // tamsel.h: the keyboard callback; both strings are borrowed.
  KeyboardEventCallback:
    'bool KeyboardEventCallback(int32_t keyCode, const void* keyName, int32_t keyState, int32_t isBlocked, const void* pressedKeys)',
  // dovrane.h: the result of an ...Async export, a result string (or null).
  dovrane_result_callback: 'void dovrane_result_callback(void* result)',
  // wendrel.h: the copied text, a result string.
  wendrel_text_callback: 'void wendrel_text_callback(void* text)',
  // brintel.h: one C type, owned differently by each export: a result string for
  // getAudioDevicesJSONAsync, borrowed for testDeviceListLatency and testAudioLatency.
  brintel_owned_text_callback: 'void brintel_owned_text_callback(void* text)',
  brintel_borrowed_text_callback: 'void brintel_borrowed_text_callback(const void* text)',
  brintel_code_callback: 'void brintel_code_callback(int32_t code)',
};

// sonvale.h's two structures.
const structs = {
  OpusEncodeParams: {
    sample_rate: 'int32_t',
    channels: 'int32_t',
    bitrate: 'int32_t',
    frame_size_ms: 'float',
    vbr: 'int32_t',
    application: 'const char*',
  },
  OpusEncodeResult: {
    success: 'int32_t',
    error_code: 'int32_t',
    input_size: 'uint64_t',
    output_size: 'uint64_t',
    encode_time_ms: 'double',
    actual_bitrate: 'int32_t',
    compression_ratio: 'float',
    error_message: ['char', 256],
  },
};

const libraries = {
  dnplatform: {
    name: 'dnplatform',
    major: 1,
    headers: ['platform/include/dnplatform.h', 'platform/include/simdesk.h'],
    functions: [
      'const char* dnplatform_backend(void)',
      'int dnplatform_main_fd(void)',
      'int dnplatform_dispatch(void)',
      'void* dnplatform_capabilities(void)',
      'void dnplatform_free_string(void* string)',
      'int simdesk_load(const char* scenario_json)',
      'int simdesk_load_file(const char* path)',
      'void simdesk_reset(void)',
      'const char* simdesk_last_error(void)',
      'void* simdesk_snapshot(void)',
      'int simdesk_press(int key_code, int down)',
      'void simdesk_run(double seconds)',
      'int simdesk_wait_idle(double seconds)',
      'void simdesk_advance_clock(double seconds)',
      'void simdesk_set_trusted(int trusted)',
      'int simdesk_fail_nth(int category, long n, int persistent)',
      'void simdesk_free(void* text)',
    ],
  },
  tamsel: {
    name: 'tamsel',
    major: 1,
    headers: ['tamsel/include/tamsel.h'],
    functions: [
      'bool startMonitor(KeyboardEventCallback* callback)',
      'void stopMonitor(void)',
      'void processEvents(void)',
      'void updateTargetShortcuts(const char* jsonData)',
      'void resetPressingKeycodes(void)',
      'void setWatcherInterval(double interval)',
    ],
  },
  dovrane: {
    name: 'dovrane',
    major: 1,
    headers: ['dovrane/include/dovrane.h'],
    functions: [
      'void* getFocusedAppInfo(void)',
      'void getFocusedAppInfoAsync(dovrane_result_callback* callback)',
      'void* getFocusedElementInfo(void)',
      'void getFocusedElementInfoAsync(dovrane_result_callback* callback)',
      'void* getFocusedVisibleText(int32_t maxLength, int32_t timeoutMs)',
      'void getFocusedVisibleTextAsync(int32_t maxLength, int32_t timeoutMs, dovrane_result_callback* callback)',
      'void* getFocusedElementRelatedContent(int32_t beforeChars, int32_t afterChars, int32_t timeoutMs)',
      'void getFocusedElementRelatedContentAsync(int32_t beforeChars, int32_t afterChars, int32_t timeoutMs, dovrane_result_callback* callback)',
      'int32_t setFocusedWindowEnhancedUserInterface(void)',
      'void freeString(void* string)',
    ],
  },
  wendrel: {
    name: 'wendrel',
    major: 1,
    headers: ['wendrel/include/wendrel.h'],
    functions: [
      'int32_t insertText(const char* text)',
      'int32_t insertRichText(const char* html, const char* text)',
      'void* getCurrentInputState(void)',
      'void* getSelectedText(void)',
      'void getSelectedTextBySimulateCopyAsync(wendrel_text_callback* callback)',
      'int32_t deleteBackward(int32_t count)',
      'void freeString(void* string)',
    ],
  },
  brintel: {
    name: 'brintel',
    major: 1,
    headers: ['brintel/include/brintel.h'],
    functions: [
      'void* getAudioDevicesJSON(void)',
      'void getAudioDevicesJSONAsync(brintel_owned_text_callback* callback)',
      'int32_t muteAudio(void)',
      'int32_t unmuteAudio(void)',
      'int32_t isAudioMuted(void)',
      'void testDeviceListLatency(brintel_borrowed_text_callback* callback)',
      'void testAudioLatency(brintel_borrowed_text_callback* callback)',
      'void* getDeviceId(void)',
      'int32_t deviceIsLidOpen(void)',
      'void deviceIsLidOpenAsync(brintel_code_callback* callback)',
      'bool launchApplicationByName(const char* name)',
      'int32_t checkAccessibilityPermission(void)',
    ],
  },
  sonvale: {
    name: 'sonvale',
    major: 1,
    headers: ['sonvale/include/sonvale.h'],
    functions: [
      'int32_t opus_parse_wav(const char* wav_path, _Inout_ OpusEncodeParams* params)',
      'int32_t opus_encode_wav(const char* wav_path, const char* opus_path, const OpusEncodeParams* params, _Out_ OpusEncodeResult* result)',
      'int32_t opus_convert_simple(const char* wav_path, const char* opus_path, int32_t bitrate)',
      'int32_t opus_convert_advanced(const char* wav_path, const char* opus_path, int32_t bitrate, float frame_size_ms, int32_t vbr, int32_t application_type, _Out_ double* encode_time_ms, _Out_ uint64_t* output_size, _Out_ int32_t* actual_bitrate, _Out_ float* compression_ratio)',
      'const char* opus_unified_version(void)',
    ],
  },
};

// The name and the parameter list of a prototype string.
function parsePrototype(prototype) {
  const match = /^\s*(.*?)\b(\w+)\s*\((.*)\)\s*$/.exec(prototype);
  if (!match) throw new Error(`not a prototype: ${prototype}`);
  const params = match[3].trim();
  return {
    result: match[1].trim(),
    name: match[2],
    params: params === 'void' || params === '' ? [] : params.split(',').map((p) => p.trim()),
  };
}

module.exports = { callbacks, structs, libraries, parsePrototype };
