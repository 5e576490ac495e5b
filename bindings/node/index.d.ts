// Type declarations for @dictation-native/node, written to match the C headers
// (dnplatform.h, simdesk.h, tamsel.h, dovrane.h, wendrel.h, brintel.h, sonvale.h).
// scripts/check-declarations.mjs holds every method below against its C export: the same
// name, and the same arguments less the ones the package takes over (a one-shot callback
// becomes the returned Promise; an out-pointer becomes a field of the returned object).

/** Where the libraries come from, and which desktop the process asks for. */
export interface LoadOptions {
  /**
   * A directory, or several searched in order, holding the libraries by soname
   * (libdnplatform.so.1, libtamsel.so.1, ...). Unset: the system's library path.
   */
  libDir?: string | string[];
  /**
   * Sets DN_PLATFORM before the platform library's first call. Refused with
   * ERR_DN_BACKEND when the process already runs on the other desktop.
   */
  platform?: 'simulated' | 'linux';
}

/** Errors of the package itself; argument errors are TypeError/RangeError with Node's codes. */
export class NativeError extends Error {
  code:
    | 'ERR_DN_LOAD'
    | 'ERR_DN_BACKEND'
    | 'ERR_DN_ALREADY_LOADED'
    | 'ERR_DN_NOT_MAIN_THREAD'
    | 'ERR_DN_MAIN_LOOP';
}

/** One key event, as tamsel reports it (keyCode, keyState and isBlocked are the C values). */
export interface KeyboardEvent {
  /** The virtual key code, or TAMSEL_RESTART_NOTICE (-8888) for the restart notice. */
  keyCode: number;
  /** The key's name on the layout in force ("LeftCmd", "Space", "A"), or the restart's reason. */
  keyName: string;
  /** 1 down (auto-repeat included), 0 up, -1 another kind of event (or the restart notice). */
  keyState: number;
  /** 1 the library swallowed the event, 0 it passed it on. */
  isBlocked: number;
  /** The keys held once the event was applied, oldest press first. */
  pressedKeys: Array<{ keyCode: number; keyName: string; enKeyName: string }>;
  /** The same, as the JSON text the library wrote. */
  pressedKeysJSON: string;
}
export type KeyboardEventCallback = (event: KeyboardEvent) => void;

/** getFocusedAppInfo: the frontmost application and its focused window. */
export interface FocusedAppInfo {
  appName: string;
  processId: number;
  bundleId: string;
  executablePath: string;
  bundlePath: string;
  isActive: boolean;
  isHidden: boolean;
  isTerminated: boolean;
  activationPolicy: number;
  windowTitle?: string;
  windowBounds?: { x: number; y: number; width: number; height: number };
  windowId?: number;
  isWebBrowser?: true;
  webURL?: string;
  webTitle?: string;
}
/** getFocusedElementInfo: each key only when known; {} without permission or element. */
export interface FocusedElementInfo {
  role?: string;
  subrole?: string;
  identifier?: string;
  label?: string;
  title?: string;
  help?: string;
  placeholder?: string;
  enabled?: boolean;
  focused?: boolean;
  selected?: boolean;
  url?: string;
  bounds?: { x: number; y: number; width: number; height: number };
  domIdentifier?: string;
  domClassList?: string[];
  editable?: boolean;
  multiline?: boolean;
}
/** getFocusedElementRelatedContent, or one of its error objects. */
export type RelatedContent =
  | { beforeContent: string; afterContent: string; timeout?: true }
  | { error: string; timeout?: true };
/** getCurrentInputState, {} (no usable selection), or an error object. */
export type InputState =
  | { startIndex: number; endIndex: number; beforeText: string; selectedText: string; afterText: string }
  | Record<string, never>
  | { error: string };

export interface AudioDevice {
  deviceID: number;
  name: string;
  manufacturer?: string;
  transportType?: string;
  isInput?: boolean;
  isOutput?: boolean;
  isDefault?: boolean;
  sampleRate?: number;
  channels?: number;
  volume?: number;
  isMuted?: boolean;
  isAlive?: boolean;
}
/** getAudioDevicesJSON, or its one-line error object. */
export type AudioDevices =
  | { inputDevices: AudioDevice[]; outputDevices: AudioDevice[]; defaultInputDeviceID: number; defaultOutputDeviceID: number }
  | { error: string };
export interface DeviceListLatency {
  deviceCount: number;
  devices: unknown[];
  fetchTime: number;
  timestamp: string;
}
export interface AudioLatency {
  audioLatency: unknown;
  deviceLatency: unknown;
  timestamp: string;
}

/** sonvale.h's OpusEncodeParams (sample_rate and channels as opus_parse_wav reads them). */
export interface OpusEncodeParams {
  sample_rate: number;
  channels: number;
  bitrate: number;
  /** 2.5, 5, 10, 20, 40 or 60 (default 20). */
  frame_size_ms?: number;
  vbr?: number | boolean;
  /** "voice", "music" or "auto" (default). */
  application?: 'voice' | 'music' | 'auto' | null;
}
/** sonvale.h's OpusEncodeResult. */
export interface OpusEncodeResult {
  success: number;
  error_code: number;
  input_size: number;
  output_size: number;
  encode_time_ms: number;
  actual_bitrate: number;
  compression_ratio: number;
  error_message: string;
}
export interface OpusConvertAdvancedResult {
  code: number;
  encode_time_ms: number;
  output_size: number;
  actual_bitrate: number;
  compression_ratio: number;
}

/** The JSON exports' text as the libraries wrote it, before parsing. */
/** dnplatform_capabilities: one entry per service. */
export interface Capabilities {
  backend: 'simulated' | 'linux';
  session?: string;
  services: Record<string, { available: boolean; mechanism?: string; reason?: string; remedy?: string }>;
  [key: string]: unknown;
}

export interface RawResults {
  dnplatform_capabilities(): string | null;
  getFocusedAppInfo(): string | null;
  getFocusedAppInfoAsync(): Promise<string | null>;
  getFocusedElementInfo(): string | null;
  getFocusedElementInfoAsync(): Promise<string | null>;
  getFocusedElementRelatedContent(beforeChars: number, afterChars: number, timeoutMs: number): string | null;
  getFocusedElementRelatedContentAsync(beforeChars: number, afterChars: number, timeoutMs: number): Promise<string | null>;
  getCurrentInputState(): string | null;
  getAudioDevicesJSON(): string | null;
  getAudioDevicesJSONAsync(): Promise<string | null>;
  testDeviceListLatency(): Promise<string>;
  testAudioLatency(): Promise<string>;
  simdesk_snapshot(): string | null;
}

/** The platform's main run loop, served through Node's libuv. */
export interface MainLoop {
  /** Watches dnplatform_main_fd() (started by the first call that needs it). Main thread only. */
  start(): void;
  /** Releases the watch: nothing more is served and the process may exit. Main thread only. */
  stop(): void;
  readonly running: boolean;
  /** Items served so far through the watch and dnplatform_dispatch(). */
  readonly dispatched: number;
}

/**
 * Exports the package handles itself and does not offer: the release functions (every
 * result string is copied and released before it reaches JavaScript).
 */
export type HandledInside = 'freeString' | 'simdesk_free' | 'dnplatform_free_string';

/**
 * The process's binding. "Main thread only" calls throw NativeError ERR_DN_NOT_MAIN_THREAD
 * from a worker thread; the others may be called from any thread.
 */
export interface Binding {
  readonly version: string;
  readonly raw: RawResults;
  readonly mainLoop: MainLoop;
  /** Callbacks held registered for the libraries now (a count that falls back when idle). */
  readonly registeredCallbacks: number;
  /**
   * Stops the keyboard monitor, serves what was queued, and releases the main loop's
   * watch. Unless waitForRestore is false, first waits until 5.5 s after the last
   * insertion, so the user's clipboard comes back. Main thread only.
   */
  close(options?: { waitForRestore?: boolean }): Promise<void>;

  // ---- dnplatform.h
  /** "simulated" or "linux". */
  dnplatform_backend(): 'simulated' | 'linux';
  /** The main loop's descriptor (owned by the library), or DNPLATFORM_ERR_NO_DESCRIPTOR. */
  dnplatform_main_fd(): number;
  /** Serves what the main loop has ready now; items served. Main thread only. */
  dnplatform_dispatch(): number;
  /**
   * What this session provides (dnplatform.h): the session kind, the display, the
   * compositor or window manager, and per service the mechanism in use or why none is
   * available and what the user can do. For people (a settings screen), not for matching.
   * Any thread.
   */
  dnplatform_capabilities(): Capabilities | null;

  // ---- tamsel.h (main thread only)
  /** Starts the keyboard monitor; the callback stays registered while the library may call it. */
  startMonitor(callback: KeyboardEventCallback | null): boolean;
  stopMonitor(): void;
  /** Runs the main run loop for at most 0.1 s. */
  processEvents(): void;
  /** An array of arrays of key names, e.g. [["LeftCmd","Space"],["Fn"]], or its JSON text. */
  updateTargetShortcuts(jsonData: string[][] | string): void;
  resetPressingKeycodes(): void;
  setWatcherInterval(interval: number): void;

  // ---- dovrane.h (synchronous reads: any thread; ...Async: main thread only)
  getFocusedAppInfo(): FocusedAppInfo | null;
  getFocusedAppInfoAsync(): Promise<FocusedAppInfo | null>;
  getFocusedElementInfo(): FocusedElementInfo | null;
  getFocusedElementInfoAsync(): Promise<FocusedElementInfo | null>;
  /** Plain text, not JSON. */
  getFocusedVisibleText(maxLength: number, timeoutMs: number): string | null;
  getFocusedVisibleTextAsync(maxLength: number, timeoutMs: number): Promise<string | null>;
  getFocusedElementRelatedContent(beforeChars: number, afterChars: number, timeoutMs: number): RelatedContent | null;
  getFocusedElementRelatedContentAsync(beforeChars: number, afterChars: number, timeoutMs: number): Promise<RelatedContent | null>;
  /** One of DOVRANE_ENHANCED_UI_*. */
  setFocusedWindowEnhancedUserInterface(): number;

  // ---- wendrel.h
  /** 1 when the text is on the pasteboard and the paste queued, else 0. Main thread only. */
  insertText(text: string): number;
  insertRichText(html: string, text: string): number;
  getCurrentInputState(): InputState | null;
  getSelectedText(): string | null;
  /** The copied text ("" when nothing was copied). Main thread only. */
  getSelectedTextBySimulateCopyAsync(): Promise<string | null>;
  /** One of WENDREL_DELETE_*. */
  deleteBackward(count: number): number;

  // ---- brintel.h
  getAudioDevicesJSON(): AudioDevices | null;
  getAudioDevicesJSONAsync(): Promise<AudioDevices | null>;
  muteAudio(): number;
  unmuteAudio(): number;
  /** BRINTEL_MUTED, BRINTEL_NOT_MUTED or BRINTEL_MUTE_UNKNOWN. */
  isAudioMuted(): number;
  /** Resolves with the report the library lends during the call. Main thread only. */
  testDeviceListLatency(): Promise<DeviceListLatency>;
  /** Resolves once every microphone was tested. Main thread only. */
  testAudioLatency(): Promise<AudioLatency>;
  getDeviceId(): string | null;
  /** BRINTEL_LID_OPEN, BRINTEL_LID_CLOSED or BRINTEL_LID_UNKNOWN. */
  deviceIsLidOpen(): number;
  deviceIsLidOpenAsync(): Promise<number>;
  launchApplicationByName(name: string): boolean;
  checkAccessibilityPermission(): number;

  // ---- sonvale.h (blocking, any thread)
  /** The code, with the header's sample rate and channels (0 when it fails). */
  opus_parse_wav(wav_path: string): { code: number; sample_rate: number; channels: number };
  opus_encode_wav(wav_path: string, opus_path: string, params: OpusEncodeParams): OpusEncodeResult;
  opus_convert_simple(wav_path: string, opus_path: string, bitrate: number): number;
  opus_convert_advanced(
    wav_path: string,
    opus_path: string,
    bitrate: number,
    frame_size_ms: number,
    vbr: number | boolean,
    application_type: number,
  ): OpusConvertAdvancedResult;
  opus_unified_version(): string;

  // ---- simdesk.h (the simulated desktop; on the real one each call refuses)
  /** A scenario as JSON text or as an object (docs/scenario.md); 0 or a SIMDESK_ERR_* code. */
  simdesk_load(scenario_json: string | object): number;
  simdesk_load_file(path: string): number;
  simdesk_reset(): void;
  simdesk_last_error(): string;
  /** What a user could observe (docs/scenario.md, "Snapshot"); null on the real desktop. */
  simdesk_snapshot(): any;
  simdesk_press(key_code: number, down: boolean | number): number;
  /** Serves the main run loop for `seconds` of real time. Main thread only. */
  simdesk_run(seconds: number): void;
  simdesk_wait_idle(seconds: number): number;
  simdesk_advance_clock(seconds: number): void;
  simdesk_set_trusted(trusted: boolean | number): void;
  simdesk_fail_nth(category: number, n: number, persistent: boolean | number): number;
}

/** The process's binding, made at the first call; later calls answer the same one. */
export function load(options?: LoadOptions): Binding;

export const version: string;

/** The result codes the headers define, under their C names. */
export const constants: {
  readonly TAMSEL_RESTART_NOTICE: -8888;
  readonly DNPLATFORM_ERR_NOT_MAIN_THREAD: -1;
  readonly DNPLATFORM_ERR_NO_DESCRIPTOR: -2;
  readonly DNPLATFORM_ERR_INTERNAL: -3;
  readonly DOVRANE_ENHANCED_UI_SET: 0;
  readonly DOVRANE_ENHANCED_UI_NO_PERMISSION: -1;
  readonly DOVRANE_ENHANCED_UI_NO_APP: -2;
  readonly DOVRANE_ENHANCED_UI_NO_WINDOW: -3;
  readonly DOVRANE_ENHANCED_UI_NOT_SET: -4;
  readonly WENDREL_DELETE_DONE: 0;
  readonly WENDREL_DELETE_INVALID_COUNT: -1;
  readonly WENDREL_DELETE_NO_EVENT_SOURCE: -2;
  readonly BRINTEL_MUTED: 1;
  readonly BRINTEL_NOT_MUTED: 0;
  readonly BRINTEL_MUTE_UNKNOWN: -1;
  readonly BRINTEL_LID_OPEN: 1;
  readonly BRINTEL_LID_CLOSED: 0;
  readonly BRINTEL_LID_UNKNOWN: -1;
  readonly SONVALE_OK: 0;
  readonly SONVALE_ERROR_INPUT: -1;
  readonly SONVALE_ERROR_HEADER: -2;
  readonly SONVALE_ERROR_ENCODER: -3;
  readonly SONVALE_ERROR_WRITE: -4;
  readonly SIMDESK_OK: 0;
  readonly SIMDESK_ERR_NOT_JSON: -1;
  readonly SIMDESK_ERR_INVALID: -2;
  readonly SIMDESK_ERR_UNREADABLE_FILE: -3;
  readonly SIMDESK_ERR_ARGUMENT: -4;
  readonly SIMDESK_ERR_TIMEOUT: -5;
  readonly SIMDESK_ERR_INTERNAL: -6;
  readonly SIMDESK_ERR_NOT_SIMULATED: -7;
  readonly SIMDESK_FAULT_ACCESSIBILITY: 0;
  readonly SIMDESK_FAULT_PASTEBOARD: 1;
  readonly SIMDESK_FAULT_CORE_AUDIO: 2;
  readonly SIMDESK_FAULT_KEYCHAIN: 3;
  readonly SIMDESK_FAULT_EVENTS: 4;
};
