'use strict';
// The dictation native libraries for Node.js and Electron main processes.
//
// load() opens libdnplatform, libtamsel, libdovrane, libwendrel, libbrintel and libsonvale
// by soname, declares every C export through koffi (lib/declarations.js) and answers one
// object whose functions carry the exports' names: strings in and out, JSON results parsed
// (the strings themselves under `raw`), callbacks as JavaScript functions and the
// one-shot asynchronous exports as Promises. Who frees what is settled here: a result
// string is copied and handed back to its library at once, a borrowed string is copied
// before the callback returns, and a registered callback stays registered for as long as
// the library may call it.
//
// The platform's main run loop is served through Node's own libuv: a uv_poll_t watches
// dnplatform_main_fd() and dnplatform_dispatch() runs when it is readable. The watch starts
// with the first call that needs the loop served (or mainLoop.start()) and holds the
// process alive until mainLoop.stop() or close().
const koffi = require('koffi');
const fs = require('node:fs');
const path = require('node:path');
const { isMainThread } = require('node:worker_threads');
const { callbacks, structs, libraries, parsePrototype } = require('./lib/declarations.js');
const { version } = require('./package.json');

// One binding per process (per JavaScript realm: a worker thread has its own): a second
// copy of this package, or the same one reached through another path, answers the binding
// the first load made.
const SHARED = Symbol.for('@dictation-native/node:binding');

class NativeError extends Error {
  constructor(message, code) {
    super(message);
    this.name = 'NativeError';
    this.code = code;
  }
}

function notMainThread(what) {
  return new NativeError(
    `${what} must be called on the main thread: its work and its callbacks run on the process's main run loop, ` +
      'which only the main thread serves (call it there and post the result to this worker)',
    'ERR_DN_NOT_MAIN_THREAD',
  );
}
function mainThreadOnly(what) {
  if (!isMainThread) throw notMainThread(what);
}

// ---- arguments ----------------------------------------------------------------------------
function typeError(fn, arg, expected, value) {
  const got = value === null ? 'null' : Array.isArray(value) ? 'an array' : typeof value;
  const error = new TypeError(`${fn}: "${arg}" must be ${expected}, got ${got}`);
  error.code = 'ERR_INVALID_ARG_TYPE';
  return error;
}
function valueError(fn, arg, why) {
  const error = new TypeError(`${fn}: "${arg}" ${why}`);
  error.code = 'ERR_INVALID_ARG_VALUE';
  return error;
}
// In a /u expression a pair of surrogates is one code point: only a lone one matches.
const LONE_SURROGATE = /\p{Surrogate}/u;
// A string the C side reads as NUL-terminated UTF-8: no NUL inside (it would cut the
// text short) and no lone surrogate (it has no UTF-8 form).
function text(fn, arg, value) {
  if (typeof value !== 'string') throw typeError(fn, arg, 'a string', value);
  if (value.includes('\0')) throw valueError(fn, arg, 'must not contain a NUL character');
  if (LONE_SURROGATE.test(value)) throw valueError(fn, arg, 'must be well-formed UTF-16 (it holds a lone surrogate)');
  return value;
}
function int32(fn, arg, value) {
  if (typeof value !== 'number' || !Number.isInteger(value)) throw typeError(fn, arg, 'an integer', value);
  if (value < -2147483648 || value > 2147483647) {
    const error = new RangeError(`${fn}: "${arg}" must fit in 32 bits, got ${value}`);
    error.code = 'ERR_OUT_OF_RANGE';
    throw error;
  }
  return value;
}
function number(fn, arg, value) {
  if (typeof value !== 'number') throw typeError(fn, arg, 'a number', value);
  return value;
}
function flag(fn, arg, value) {
  if (typeof value === 'boolean') return value ? 1 : 0;
  return int32(fn, arg, value);
}
// A JSON argument: a string passes as it is, anything else is written as JSON.
function json(fn, arg, value) {
  if (typeof value === 'string') return text(fn, arg, value);
  if (value === null || typeof value !== 'object') throw typeError(fn, arg, 'a JSON string or an object/array', value);
  return text(fn, arg, JSON.stringify(value));
}
function parsed(raw) {
  return raw === null ? null : JSON.parse(raw);
}

// ---- loading ------------------------------------------------------------------------------
function soname(library) {
  return `lib${library.name}.so.${library.major}`;
}
function libraryDirs(libDir) {
  if (libDir === undefined || libDir === null) return null;
  const dirs = Array.isArray(libDir) ? libDir : [libDir];
  for (const dir of dirs) if (typeof dir !== 'string') throw typeError('load', 'libDir', 'a string or an array of strings', dir);
  return dirs.map((dir) => path.resolve(dir));
}
function openLibrary(library, dirs) {
  let where = soname(library);
  if (dirs) {
    const found = dirs.map((dir) => path.join(dir, soname(library))).find((file) => fs.existsSync(file));
    if (!found) throw new NativeError(`cannot find ${soname(library)} in ${dirs.join(', ')}`, 'ERR_DN_LOAD');
    where = found;
  }
  try {
    return koffi.load(where);
  } catch (cause) {
    const error = new NativeError(`cannot load ${where}: ${cause.message}`, 'ERR_DN_LOAD');
    error.cause = cause;
    throw error;
  }
}

// koffi's type names are global to its instance: ours carry a prefix so that a host that
// declares a type of the same name itself (KeyboardEventCallback, say) does not clash.
const PREFIX = 'dictation_native_';
function prefixed(prototype) {
  return prototype.replace(/\b([A-Za-z_]\w*)\b/g, (word) =>
    Object.hasOwn(callbacks, word) || Object.hasOwn(structs, word) ? PREFIX + word : word,
  );
}
function declareTypes() {
  const types = {};
  for (const [name, prototype] of Object.entries(callbacks)) types[name] = koffi.pointer(koffi.proto(prefixed(prototype)));
  for (const [name, fields] of Object.entries(structs)) {
    const members = {};
    for (const [field, type] of Object.entries(fields))
      members[field] = Array.isArray(type) ? koffi.array(type[0], type[1], 'String') : type;
    types[name] = koffi.struct(PREFIX + name, members);
  }
  return types;
}

function create(options) {
  const dirs = libraryDirs(options.libDir);
  if (options.platform !== undefined) {
    if (options.platform !== 'simulated' && options.platform !== 'linux')
      throw valueError('load', 'platform', `must be "simulated" or "linux", got ${JSON.stringify(options.platform)}`);
    // The platform library chooses its desktop at its first platform call, from this.
    process.env.DN_PLATFORM = options.platform;
  }
  // libdnplatform first: the others need it, and find it already loaded by its soname.
  const handles = {};
  for (const key of ['dnplatform', 'tamsel', 'dovrane', 'wendrel', 'brintel', 'sonvale'])
    handles[key] = openLibrary(libraries[key], dirs);
  const types = declareTypes();
  const c = {};
  for (const [key, library] of Object.entries(libraries)) {
    c[key] = {};
    for (const prototype of library.functions) c[key][parsePrototype(prototype).name] = handles[key].func(prefixed(prototype));
  }
  // free() and malloc() as the libraries' own calls find them: through the process's global
  // scope, where an allocator the executable or a preloaded library puts in place (Electron's,
  // a sanitizer's, jemalloc) comes before the C library's. libc.so.6's own free() would
  // hand such memory to the wrong allocator.
  const processScope = koffi.load(null);
  const cFree = processScope.func('void free(void* ptr)');
  const cMalloc = processScope.func('void* malloc(size_t size)');

  const backend = c.dnplatform.dnplatform_backend();
  if (options.platform !== undefined && backend !== options.platform)
    throw new NativeError(
      `the process already runs on the ${backend} desktop (chosen at the platform library's first call); ` +
        `"${options.platform}" can no longer be had`,
      'ERR_DN_BACKEND',
    );

  // A result string: copied into JavaScript, then handed back to the library it came from.
  // (koffi.decode.string: koffi.decode(pointer, 'char', -1) keeps about 20 bytes a call.)
  function take(pointer, release) {
    if (pointer === null) return null;
    try {
      return koffi.decode.string(pointer);
    } finally {
      release(pointer);
    }
  }
  // A borrowed string: copied, nothing freed.
  function borrowed(pointer) {
    return pointer === null ? null : koffi.decode.string(pointer);
  }
  const releases = {
    dovrane: (p) => c.dovrane.freeString(p),
    wendrel: (p) => c.wendrel.freeString(p),
    brintel: (p) => cFree(p),
    simdesk: (p) => c.dnplatform.simdesk_free(p),
    dnplatform: (p) => c.dnplatform.dnplatform_free_string(p),
  };

  // ---- the main loop through libuv ---------------------------------------------------------
  // libuv is part of the node (or Electron) executable: its symbols are in the process's scope.
  const node = processScope;
  const UvPollCallback = koffi.pointer(koffi.proto(`void ${PREFIX}uv_poll_cb(void* handle, int status, int events)`));
  const UvCloseCallback = koffi.pointer(koffi.proto(`void ${PREFIX}uv_close_cb(void* handle)`));
  const uv = {
    defaultLoop: node.func('void* uv_default_loop(void)'),
    handleSize: node.func('size_t uv_handle_size(int type)'),
    pollInit: node.func('int uv_poll_init(void* loop, void* handle, int fd)'),
    pollStart: node.func(`int uv_poll_start(void* handle, int events, ${PREFIX}uv_poll_cb* cb)`),
    pollStop: node.func('int uv_poll_stop(void* handle)'),
    close: node.func(`void uv_close(void* handle, ${PREFIX}uv_close_cb* cb)`),
    strerror: node.func('const char* uv_strerror(int err)'),
  };
  const UV_POLL = 8;
  const UV_READABLE = 1;

  const loop = { handle: null, onReadable: null, dispatched: 0 };
  // Keyboard callbacks the library may still call: reports queued before a stop or a new
  // start go to the callback in force when their event arrived. Each goes once the main
  // queue has been served twice after it was replaced.
  const retired = [];
  function afterServing() {
    for (let i = retired.length - 1; i >= 0; i--) {
      if (--retired[i].turns <= 0) {
        koffi.unregister(retired[i].id);
        retired.splice(i, 1);
      }
    }
  }
  function dispatch() {
    const served = c.dnplatform.dnplatform_dispatch();
    if (served > 0) loop.dispatched += served;
    afterServing();
    return served;
  }
  function startLoop() {
    mainThreadOnly('mainLoop.start');
    if (loop.handle !== null) return;
    const fd = c.dnplatform.dnplatform_main_fd();
    if (fd < 0) throw new NativeError(`dnplatform_main_fd answered ${fd}: no descriptor to watch`, 'ERR_DN_MAIN_LOOP');
    const handle = cMalloc(Number(uv.handleSize(UV_POLL)));
    if (handle === null) throw new NativeError('out of memory for the main loop watch', 'ERR_DN_MAIN_LOOP');
    const onReadable = koffi.register(() => dispatch(), UvPollCallback);
    let rc = uv.pollInit(uv.defaultLoop(), handle, fd);
    if (rc === 0) {
      rc = uv.pollStart(handle, UV_READABLE, onReadable);
      if (rc !== 0) closeHandle(handle, onReadable);
    } else {
      cFree(handle);
      koffi.unregister(onReadable);
    }
    if (rc !== 0) throw new NativeError(`cannot watch the main loop's descriptor ${fd}: ${uv.strerror(rc)}`, 'ERR_DN_MAIN_LOOP');
    loop.handle = handle;
    loop.onReadable = onReadable;
    // Whatever became ready before the watch existed is served on the loop's next turn.
  }
  // uv_close frees nothing: the handle's memory and its callbacks go once libuv is done.
  function closeHandle(handle, onReadable) {
    let onClosed = null;
    onClosed = koffi.register(() => {
      cFree(handle);
      setImmediate(() => {
        koffi.unregister(onClosed);
        koffi.unregister(onReadable);
      });
    }, UvCloseCallback);
    uv.close(handle, onClosed);
  }
  function stopLoop() {
    mainThreadOnly('mainLoop.stop');
    if (loop.handle === null) return;
    uv.pollStop(loop.handle);
    closeHandle(loop.handle, loop.onReadable);
    loop.handle = null;
    loop.onReadable = null;
  }
  // Calls whose work, or whose answer, runs on the main run loop: refused off the main
  // thread, and the watch is started for them.
  function needsLoop(what) {
    mainThreadOnly(what);
    if (loop.handle === null && !closing) startLoop();
  }

  // ---- callbacks ------------------------------------------------------------------------------
  // An exception thrown by the host's callback must not unwind through C: it is raised
  // again on the next tick, where the host's 'uncaughtException' handling sees it.
  function rethrowLater(error) {
    process.nextTick(() => {
      throw error;
    });
  }
  // A one-shot asynchronous export: a registered callback for this request alone, released
  // after the library called it (never from inside the call).
  const pending = new Set();
  function request(what, type, convert, start) {
    needsLoop(what);
    return new Promise((resolve, reject) => {
      let id = null;
      let called = false;
      id = koffi.register((...args) => {
        if (called) return;
        called = true;
        try {
          resolve(convert(...args));
        } catch (error) {
          reject(error);
        }
        setImmediate(() => {
          pending.delete(id);
          koffi.unregister(id);
        });
      }, type);
      pending.add(id);
      try {
        start(id);
      } catch (error) {
        if (!called) {
          pending.delete(id);
          koffi.unregister(id);
        }
        reject(error);
      }
    });
  }

  // ---- the binding --------------------------------------------------------------------------
  const keyboard = { current: null };
  let lastInsertion = -Infinity;
  let closing = false;
  function retire(id) {
    if (id !== null) retired.push({ id, turns: 2 });
  }

  const api = {
    version,
    // ---- dnplatform.h
    dnplatform_backend: () => c.dnplatform.dnplatform_backend(),
    dnplatform_main_fd: () => c.dnplatform.dnplatform_main_fd(),
    dnplatform_capabilities: () => parsed(raw.dnplatform_capabilities()),
    dnplatform_dispatch() {
      mainThreadOnly('dnplatform_dispatch');
      return dispatch();
    },
    mainLoop: {
      start: startLoop,
      stop: stopLoop,
      get running() {
        return loop.handle !== null;
      },
      get dispatched() {
        return loop.dispatched;
      },
    },

    // ---- tamsel.h
    startMonitor(callback) {
      if (callback !== null && typeof callback !== 'function') throw typeError('startMonitor', 'callback', 'a function or null', callback);
      needsLoop('startMonitor');
      let id = null;
      if (callback) {
        id = koffi.register((keyCode, keyNamePointer, keyState, isBlocked, pressedKeysPointer) => {
          try {
            // Both strings are lent for the call: copied here, never freed.
            const keyName = borrowed(keyNamePointer);
            const pressedKeys = borrowed(pressedKeysPointer);
            callback({ keyCode, keyName, keyState, isBlocked, pressedKeys: JSON.parse(pressedKeys), pressedKeysJSON: pressedKeys });
          } catch (error) {
            rethrowLater(error);
          }
          return true;
        }, types.KeyboardEventCallback);
      }
      let ok = false;
      try {
        ok = c.tamsel.startMonitor(id);
      } finally {
        // The library keeps the new callback (also after a refused tap); the one before
        // may still receive reports queued before this call.
        retire(keyboard.current);
        keyboard.current = id;
      }
      return ok;
    },
    stopMonitor() {
      mainThreadOnly('stopMonitor');
      c.tamsel.stopMonitor();
      retire(keyboard.current);
      keyboard.current = null;
    },
    processEvents() {
      mainThreadOnly('processEvents');
      c.tamsel.processEvents();
      afterServing();
    },
    updateTargetShortcuts(shortcuts) {
      const data = json('updateTargetShortcuts', 'jsonData', shortcuts);
      mainThreadOnly('updateTargetShortcuts');
      c.tamsel.updateTargetShortcuts(data);
    },
    resetPressingKeycodes() {
      mainThreadOnly('resetPressingKeycodes');
      c.tamsel.resetPressingKeycodes();
    },
    setWatcherInterval(interval) {
      number('setWatcherInterval', 'interval', interval);
      mainThreadOnly('setWatcherInterval');
      c.tamsel.setWatcherInterval(interval);
    },

    // ---- dovrane.h (synchronous reads: any thread)
    getFocusedAppInfo: () => parsed(raw.getFocusedAppInfo()),
    getFocusedAppInfoAsync: () => raw.getFocusedAppInfoAsync().then(parsed),
    getFocusedElementInfo: () => parsed(raw.getFocusedElementInfo()),
    getFocusedElementInfoAsync: () => raw.getFocusedElementInfoAsync().then(parsed),
    getFocusedVisibleText(maxLength, timeoutMs) {
      int32('getFocusedVisibleText', 'maxLength', maxLength);
      int32('getFocusedVisibleText', 'timeoutMs', timeoutMs);
      return take(c.dovrane.getFocusedVisibleText(maxLength, timeoutMs), releases.dovrane);
    },
    getFocusedVisibleTextAsync(maxLength, timeoutMs) {
      int32('getFocusedVisibleTextAsync', 'maxLength', maxLength);
      int32('getFocusedVisibleTextAsync', 'timeoutMs', timeoutMs);
      return request('getFocusedVisibleTextAsync', types.dovrane_result_callback, (p) => take(p, releases.dovrane), (cb) =>
        c.dovrane.getFocusedVisibleTextAsync(maxLength, timeoutMs, cb),
      );
    },
    getFocusedElementRelatedContent: (beforeChars, afterChars, timeoutMs) =>
      parsed(raw.getFocusedElementRelatedContent(beforeChars, afterChars, timeoutMs)),
    getFocusedElementRelatedContentAsync: (beforeChars, afterChars, timeoutMs) =>
      raw.getFocusedElementRelatedContentAsync(beforeChars, afterChars, timeoutMs).then(parsed),
    setFocusedWindowEnhancedUserInterface: () => c.dovrane.setFocusedWindowEnhancedUserInterface(),

    // ---- wendrel.h
    insertText(value) {
      text('insertText', 'text', value);
      needsLoop('insertText');
      lastInsertion = performance.now();
      return c.wendrel.insertText(value);
    },
    insertRichText(html, value) {
      text('insertRichText', 'html', html);
      text('insertRichText', 'text', value);
      needsLoop('insertRichText');
      lastInsertion = performance.now();
      return c.wendrel.insertRichText(html, value);
    },
    getCurrentInputState: () => parsed(raw.getCurrentInputState()),
    getSelectedText: () => take(c.wendrel.getSelectedText(), releases.wendrel),
    getSelectedTextBySimulateCopyAsync() {
      lastInsertion = performance.now();
      return request('getSelectedTextBySimulateCopyAsync', types.wendrel_text_callback, (p) => take(p, releases.wendrel), (cb) =>
        c.wendrel.getSelectedTextBySimulateCopyAsync(cb),
      );
    },
    deleteBackward(count) {
      int32('deleteBackward', 'count', count);
      return c.wendrel.deleteBackward(count);
    },

    // ---- brintel.h
    getAudioDevicesJSON: () => parsed(raw.getAudioDevicesJSON()),
    getAudioDevicesJSONAsync: () => raw.getAudioDevicesJSONAsync().then(parsed),
    muteAudio: () => c.brintel.muteAudio(),
    unmuteAudio: () => c.brintel.unmuteAudio(),
    isAudioMuted: () => c.brintel.isAudioMuted(),
    testDeviceListLatency: () => raw.testDeviceListLatency().then(parsed),
    testAudioLatency: () => raw.testAudioLatency().then(parsed),
    getDeviceId: () => take(c.brintel.getDeviceId(), releases.brintel),
    deviceIsLidOpen: () => c.brintel.deviceIsLidOpen(),
    deviceIsLidOpenAsync: () => request('deviceIsLidOpenAsync', types.brintel_code_callback, (code) => code, (cb) => c.brintel.deviceIsLidOpenAsync(cb)),
    launchApplicationByName(name) {
      text('launchApplicationByName', 'name', name);
      return c.brintel.launchApplicationByName(name);
    },
    checkAccessibilityPermission: () => c.brintel.checkAccessibilityPermission(),

    // ---- sonvale.h (blocking, any thread: a worker thread suits long conversions)
    opus_parse_wav(wavPath) {
      text('opus_parse_wav', 'wav_path', wavPath);
      const params = { sample_rate: 0, channels: 0, bitrate: 0, frame_size_ms: 0, vbr: 0, application: null };
      const code = c.sonvale.opus_parse_wav(wavPath, params);
      return { code, sample_rate: params.sample_rate, channels: params.channels };
    },
    opus_encode_wav(wavPath, opusPath, params) {
      text('opus_encode_wav', 'wav_path', wavPath);
      text('opus_encode_wav', 'opus_path', opusPath);
      if (params === null || typeof params !== 'object') throw typeError('opus_encode_wav', 'params', 'an object', params);
      const p = {
        sample_rate: int32('opus_encode_wav', 'params.sample_rate', params.sample_rate),
        channels: int32('opus_encode_wav', 'params.channels', params.channels),
        bitrate: int32('opus_encode_wav', 'params.bitrate', params.bitrate),
        frame_size_ms: number('opus_encode_wav', 'params.frame_size_ms', params.frame_size_ms ?? 20),
        vbr: flag('opus_encode_wav', 'params.vbr', params.vbr ?? 0),
        application: params.application == null ? null : text('opus_encode_wav', 'params.application', params.application),
      };
      const result = {};
      c.sonvale.opus_encode_wav(wavPath, opusPath, p, result);
      return result;
    },
    opus_convert_simple(wavPath, opusPath, bitrate) {
      text('opus_convert_simple', 'wav_path', wavPath);
      text('opus_convert_simple', 'opus_path', opusPath);
      int32('opus_convert_simple', 'bitrate', bitrate);
      return c.sonvale.opus_convert_simple(wavPath, opusPath, bitrate);
    },
    opus_convert_advanced(wavPath, opusPath, bitrate, frameSizeMs, vbr, applicationType) {
      text('opus_convert_advanced', 'wav_path', wavPath);
      text('opus_convert_advanced', 'opus_path', opusPath);
      int32('opus_convert_advanced', 'bitrate', bitrate);
      number('opus_convert_advanced', 'frame_size_ms', frameSizeMs);
      const v = flag('opus_convert_advanced', 'vbr', vbr);
      int32('opus_convert_advanced', 'application_type', applicationType);
      const time = [0];
      const size = [0];
      const rate = [0];
      const ratio = [0];
      const code = c.sonvale.opus_convert_advanced(wavPath, opusPath, bitrate, frameSizeMs, v, applicationType, time, size, rate, ratio);
      return { code, encode_time_ms: time[0], output_size: size[0], actual_bitrate: rate[0], compression_ratio: ratio[0] };
    },
    opus_unified_version: () => c.sonvale.opus_unified_version(),

    // ---- simdesk.h (the simulated desktop's controls)
    simdesk_load(scenario) {
      return c.dnplatform.simdesk_load(json('simdesk_load', 'scenario_json', scenario));
    },
    simdesk_load_file(file) {
      return c.dnplatform.simdesk_load_file(text('simdesk_load_file', 'path', file));
    },
    simdesk_reset: () => c.dnplatform.simdesk_reset(),
    simdesk_last_error: () => c.dnplatform.simdesk_last_error(),
    simdesk_snapshot: () => parsed(raw.simdesk_snapshot()),
    simdesk_press(keyCode, down) {
      int32('simdesk_press', 'key_code', keyCode);
      const d = flag('simdesk_press', 'down', down);
      needsLoop('simdesk_press');
      return c.dnplatform.simdesk_press(keyCode, d);
    },
    simdesk_run(seconds) {
      number('simdesk_run', 'seconds', seconds);
      mainThreadOnly('simdesk_run');
      c.dnplatform.simdesk_run(seconds);
      afterServing();
    },
    simdesk_wait_idle(seconds) {
      number('simdesk_wait_idle', 'seconds', seconds);
      const rc = c.dnplatform.simdesk_wait_idle(seconds);
      if (isMainThread) afterServing();
      return rc;
    },
    simdesk_advance_clock(seconds) {
      number('simdesk_advance_clock', 'seconds', seconds);
      c.dnplatform.simdesk_advance_clock(seconds);
    },
    simdesk_set_trusted(trusted) {
      c.dnplatform.simdesk_set_trusted(flag('simdesk_set_trusted', 'trusted', trusted));
    },
    simdesk_fail_nth(category, n, persistent) {
      int32('simdesk_fail_nth', 'category', category);
      int32('simdesk_fail_nth', 'n', n);
      return c.dnplatform.simdesk_fail_nth(category, n, flag('simdesk_fail_nth', 'persistent', persistent));
    },

    // ---- the binding's own state
    // How many callbacks the package holds registered for the libraries: the keyboard
    // callback, the ones retired but still callable, and one per unanswered request.
    get registeredCallbacks() {
      return (keyboard.current !== null ? 1 : 0) + retired.length + pending.size;
    },
    // Stops the keyboard monitor if it runs, serves what was queued, and releases the main
    // loop's watch so the process can exit. The user's clipboard comes back up to 5 s
    // after an insertion's keystroke, on the main loop: unless told otherwise, close waits
    // out that time after the last insertion before it lets the loop go.
    async close({ waitForRestore = true } = {}) {
      mainThreadOnly('close');
      closing = true;
      try {
        if (keyboard.current !== null) api.stopMonitor();
        const left = waitForRestore ? lastInsertion + 5500 - performance.now() : 0;
        if (left > 0 && loop.handle !== null) await new Promise((resolve) => setTimeout(resolve, left));
        // Reports queued before the stop reach their callback, which is then released.
        for (let turn = 0; turn < 2 && retired.length > 0; turn++) dispatch();
        stopLoop();
      } finally {
        closing = false;
      }
    },
  };

  // The result strings as the libraries wrote them, before any parsing.
  const raw = {
    dnplatform_capabilities: () => take(c.dnplatform.dnplatform_capabilities(), releases.dnplatform),
    getFocusedAppInfo: () => take(c.dovrane.getFocusedAppInfo(), releases.dovrane),
    getFocusedAppInfoAsync: () =>
      request('getFocusedAppInfoAsync', types.dovrane_result_callback, (p) => take(p, releases.dovrane), (cb) => c.dovrane.getFocusedAppInfoAsync(cb)),
    getFocusedElementInfo: () => take(c.dovrane.getFocusedElementInfo(), releases.dovrane),
    getFocusedElementInfoAsync: () =>
      request('getFocusedElementInfoAsync', types.dovrane_result_callback, (p) => take(p, releases.dovrane), (cb) =>
        c.dovrane.getFocusedElementInfoAsync(cb),
      ),
    getFocusedElementRelatedContent(beforeChars, afterChars, timeoutMs) {
      int32('getFocusedElementRelatedContent', 'beforeChars', beforeChars);
      int32('getFocusedElementRelatedContent', 'afterChars', afterChars);
      int32('getFocusedElementRelatedContent', 'timeoutMs', timeoutMs);
      return take(c.dovrane.getFocusedElementRelatedContent(beforeChars, afterChars, timeoutMs), releases.dovrane);
    },
    getFocusedElementRelatedContentAsync(beforeChars, afterChars, timeoutMs) {
      int32('getFocusedElementRelatedContentAsync', 'beforeChars', beforeChars);
      int32('getFocusedElementRelatedContentAsync', 'afterChars', afterChars);
      int32('getFocusedElementRelatedContentAsync', 'timeoutMs', timeoutMs);
      return request('getFocusedElementRelatedContentAsync', types.dovrane_result_callback, (p) => take(p, releases.dovrane), (cb) =>
        c.dovrane.getFocusedElementRelatedContentAsync(beforeChars, afterChars, timeoutMs, cb),
      );
    },
    getCurrentInputState: () => take(c.wendrel.getCurrentInputState(), releases.wendrel),
    getAudioDevicesJSON: () => take(c.brintel.getAudioDevicesJSON(), releases.brintel),
    getAudioDevicesJSONAsync: () =>
      request('getAudioDevicesJSONAsync', types.brintel_owned_text_callback, (p) => take(p, releases.brintel), (cb) =>
        c.brintel.getAudioDevicesJSONAsync(cb),
      ),
    // Borrowed strings: copied during the call; nothing is freed.
    testDeviceListLatency: () =>
      request('testDeviceListLatency', types.brintel_borrowed_text_callback, borrowed, (cb) => c.brintel.testDeviceListLatency(cb)),
    testAudioLatency: () =>
      request('testAudioLatency', types.brintel_borrowed_text_callback, borrowed, (cb) => c.brintel.testAudioLatency(cb)),
    simdesk_snapshot: () => take(c.dnplatform.simdesk_snapshot(), releases.simdesk),
  };
  api.raw = raw;
  return Object.freeze(api);
}

/**
 * The process's binding, made at the first call; later calls (from any copy of this
 * package) answer the same one. Options given to a later call must agree with the first.
 */
function load(options = {}) {
  if (options === null || typeof options !== 'object') throw typeError('load', 'options', 'an object', options);
  const shared = globalThis[SHARED];
  if (shared) {
    const dirs = libraryDirs(options.libDir);
    if (dirs && JSON.stringify(dirs) !== JSON.stringify(shared.dirs))
      throw new NativeError(
        `the libraries are already loaded from ${shared.dirs ? shared.dirs.join(', ') : "the system's library path"}; ` +
          'one process holds one binding',
        'ERR_DN_ALREADY_LOADED',
      );
    if (options.platform !== undefined && options.platform !== shared.binding.dnplatform_backend())
      throw new NativeError(
        `the process already runs on the ${shared.binding.dnplatform_backend()} desktop; "${options.platform}" can no longer be had`,
        'ERR_DN_BACKEND',
      );
    return shared.binding;
  }
  const binding = create(options);
  Object.defineProperty(globalThis, SHARED, {
    value: Object.freeze({ binding, dirs: libraryDirs(options.libDir), version }),
    enumerable: false,
  });
  return binding;
}

// The result codes the headers define, under their C names.
const constants = Object.freeze({
  TAMSEL_RESTART_NOTICE: -8888,
  DNPLATFORM_ERR_NOT_MAIN_THREAD: -1,
  DNPLATFORM_ERR_NO_DESCRIPTOR: -2,
  DNPLATFORM_ERR_INTERNAL: -3,
  DOVRANE_ENHANCED_UI_SET: 0,
  DOVRANE_ENHANCED_UI_NO_PERMISSION: -1,
  DOVRANE_ENHANCED_UI_NO_APP: -2,
  DOVRANE_ENHANCED_UI_NO_WINDOW: -3,
  DOVRANE_ENHANCED_UI_NOT_SET: -4,
  WENDREL_DELETE_DONE: 0,
  WENDREL_DELETE_INVALID_COUNT: -1,
  WENDREL_DELETE_NO_EVENT_SOURCE: -2,
  BRINTEL_MUTED: 1,
  BRINTEL_NOT_MUTED: 0,
  BRINTEL_MUTE_UNKNOWN: -1,
  BRINTEL_LID_OPEN: 1,
  BRINTEL_LID_CLOSED: 0,
  BRINTEL_LID_UNKNOWN: -1,
  SONVALE_OK: 0,
  SONVALE_ERROR_INPUT: -1,
  SONVALE_ERROR_HEADER: -2,
  SONVALE_ERROR_ENCODER: -3,
  SONVALE_ERROR_WRITE: -4,
  SIMDESK_OK: 0,
  SIMDESK_ERR_NOT_JSON: -1,
  SIMDESK_ERR_INVALID: -2,
  SIMDESK_ERR_UNREADABLE_FILE: -3,
  SIMDESK_ERR_ARGUMENT: -4,
  SIMDESK_ERR_TIMEOUT: -5,
  SIMDESK_ERR_INTERNAL: -6,
  SIMDESK_ERR_NOT_SIMULATED: -7,
  SIMDESK_FAULT_ACCESSIBILITY: 0,
  SIMDESK_FAULT_PASTEBOARD: 1,
  SIMDESK_FAULT_CORE_AUDIO: 2,
  SIMDESK_FAULT_KEYCHAIN: 3,
  SIMDESK_FAULT_EVENTS: 4,
});

module.exports = { load, constants, NativeError, version };
