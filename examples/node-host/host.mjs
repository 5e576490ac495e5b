// A small Node.js host: loads the native libraries and the simulated desktop's control
// surface through koffi, as the application's main process does, and runs the two roads
// a dictation takes — the shortcut through the keyboard monitor, and the insertion of the
// dictated text through the pasteboard — checking what a user would see.
//
// The platform's main run loop is served the way an Electron or Node application should:
// libuv watches the descriptor of dnplatform_main_fd() (a uv_poll_t made through node's
// own libuv symbols) and calls dnplatform_dispatch() when it is readable. No timer, no
// blocking: an idle host sleeps in libuv like any other.
//
//   DN_BUILD_DIR=build/default node host.mjs [scenario.json]
import koffi from 'koffi';
import { readFileSync } from 'node:fs';
import { join, resolve, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
const build = resolve(process.env.DN_BUILD_DIR ?? join(here, '../../build/default'));
const scenarioPath = process.argv[2] ?? join(here, '../../scenarios/text_editor.json');

// ---- bindings ------------------------------------------------------------------------
// This host drives the simulated desktop, so it asks for it before the platform library
// chooses its backend (at its first use); unset, the process would get the real desktop.
process.env.DN_PLATFORM = 'simulated';
// By soname (lib<name>.so.<major>), as a program loads a library at run time.
const simdesk = koffi.load(join(build, 'platform/libdnplatform.so.1'));
const platformLoop = {
  backend: simdesk.func('const char* dnplatform_backend(void)'),
  mainFd: simdesk.func('int dnplatform_main_fd(void)'),
  dispatch: simdesk.func('int dnplatform_dispatch(void)'),
};
const tamsel = koffi.load(join(build, 'tamsel/libtamsel.so.1'));
const wendrel = koffi.load(join(build, 'wendrel/libwendrel.so.1'));
const brintel = koffi.load(join(build, 'brintel/libbrintel.so.1'));
// free() of the C library, for result strings handed to callbacks.
const libc = koffi.load('libc.so.6');
const cFree = libc.func('void free(void* ptr)');

const desk = {
  load: simdesk.func('int simdesk_load(const char* scenario_json)'),
  lastError: simdesk.func('const char* simdesk_last_error(void)'),
  snapshot: simdesk.func('void* simdesk_snapshot(void)'),
  free: simdesk.func('void simdesk_free(void* text)'),
  press: simdesk.func('int simdesk_press(int key_code, int down)'),
  advance: simdesk.func('void simdesk_advance_clock(double seconds)'),
};

const KeyboardEventCallback = koffi.proto(
  'bool KeyboardEventCallback(int keyCode, const char* keyName, int keyState, int isBlocked, const char* pressedKeys)');
const kb = {
  start: tamsel.func('bool startMonitor(KeyboardEventCallback* callback)'),
  stop: tamsel.func('void stopMonitor(void)'),
  updateTargetShortcuts: tamsel.func('void updateTargetShortcuts(const char* jsonData)'),
};
const text = {
  insertText: wendrel.func('int insertText(const char* text)'),
};

// brintel_text_callback is one C type, but who owns its string depends on the export:
// getAudioDevicesJSONAsync hands over a result string the callback must free, so its
// callback takes the raw pointer (void*); testDeviceListLatency lends its string for the
// call only, so koffi may copy it as const char* and nothing is freed.
const OwnedTextCallback = koffi.proto('void OwnedTextCallback(void* text)');
const BorrowedTextCallback = koffi.proto('void BorrowedTextCallback(const char* text)');
const util = {
  devicesAsync: brintel.func('void getAudioDevicesJSONAsync(OwnedTextCallback* callback)'),
  deviceListLatency: brintel.func('void testDeviceListLatency(BorrowedTextCallback* callback)'),
};

// The snapshot is a result string the host owns: read it, then hand it back.
function snapshot() {
  const ptr = desk.snapshot();
  const json = koffi.decode(ptr, 'char', -1);
  desk.free(ptr);
  return JSON.parse(json);
}

// ---- checks --------------------------------------------------------------------------
let passed = 0;
let failed = 0;
function check(what, ok, detail = '') {
  if (ok) {
    passed++;
    console.log(`  ok    ${what}`);
  } else {
    failed++;
    console.log(`  FAIL  ${what}${detail ? `: ${detail}` : ''}`);
  }
}
// ---- the main loop, pumped through its descriptor -------------------------------------
// libuv is part of the node binary: koffi reaches its symbols through the process itself.
const node = koffi.load(null);
const UvPollCallback = koffi.proto('void UvPollCallback(void* handle, int status, int events)');
const uv = {
  defaultLoop: node.func('void* uv_default_loop(void)'),
  handleSize: node.func('size_t uv_handle_size(int type)'),
  pollInit: node.func('int uv_poll_init(void* loop, void* handle, int fd)'),
  pollStart: node.func('int uv_poll_start(void* handle, int events, UvPollCallback* cb)'),
  pollStop: node.func('int uv_poll_stop(void* handle)'),
  close: node.func('void uv_close(void* handle, void* closeCb)'),
};
const UV_POLL = 8;
const UV_READABLE = 1;

// Waiters: each a condition and the promise to settle when it holds after a dispatch.
const waiters = new Set();
let dispatched = 0;
const pollHandle = koffi.alloc('uint8_t', Number(uv.handleSize(UV_POLL)));
const onReadable = koffi.register((_handle, _status, _events) => {
  dispatched += Math.max(0, platformLoop.dispatch());
  for (const w of [...waiters]) if (w.done()) { waiters.delete(w); w.resolve(true); }
}, koffi.pointer(UvPollCallback));
const fd = platformLoop.mainFd();
if (fd < 0 || uv.pollInit(uv.defaultLoop(), pollHandle, fd) !== 0 || uv.pollStart(pollHandle, UV_READABLE, onReadable) !== 0) {
  console.error(`node host: cannot watch the main loop's descriptor (${fd})`);
  process.exit(1);
}
function stopPumping() {
  uv.pollStop(pollHandle);
  uv.close(pollHandle, null);
}

// Resolves true once `done()` holds after the main loop served its work. The timer here
// is only a watchdog that fails a check which never comes true; it pumps nothing.
function until(done, watchdogMs = 5000) {
  if (done()) return Promise.resolve(true);
  return new Promise((resolve) => {
    const waiter = { done, resolve: (v) => { clearTimeout(watchdog); resolve(v); } };
    const watchdog = setTimeout(() => { waiters.delete(waiter); resolve(done()); }, watchdogMs);
    waiters.add(waiter);
  });
}

// ---- the desktop ---------------------------------------------------------------------
const rc = desk.load(readFileSync(scenarioPath, 'utf8'));
if (rc !== 0) {
  console.error(`node host: scenario refused (${rc}): ${desk.lastError()}`);
  process.exit(1);
}
check('the process runs on the simulated desktop it asked for', platformLoop.backend() === 'simulated');
const before = snapshot();
console.log(`node host: desktop loaded, focused field holds ${JSON.stringify(before.focusedElement?.value)}`);

// ---- road 1: the dictation shortcut --------------------------------------------------
console.log('road 1: the shortcut Left Command + Space');
const reports = [];
const onKey = koffi.register((keyCode, keyName, keyState, isBlocked, pressedKeys) => {
  // The strings are borrowed for the call: koffi copies them into JS strings here.
  reports.push({ keyCode, keyName, keyState, isBlocked, pressed: JSON.parse(pressedKeys).map((k) => k.keyCode) });
  return true;
}, koffi.pointer(KeyboardEventCallback));

kb.updateTargetShortcuts(JSON.stringify([['LeftCmd', 'Space'], ['Fn']]));
check('startMonitor answers true', kb.start(onKey) === true);
for (const [code, down] of [[55, 1], [49, 1], [49, 0], [55, 0]]) desk.press(code, down);
await until(() => reports.length >= 4);
const expected = [
  { keyCode: 55, keyName: 'LeftCmd', keyState: 1, isBlocked: 0, pressed: [55] },
  { keyCode: 49, keyName: 'Space', keyState: 1, isBlocked: 1, pressed: [55, 49] },
  { keyCode: 49, keyName: 'Space', keyState: 0, isBlocked: 1, pressed: [55] },
  { keyCode: 55, keyName: 'LeftCmd', keyState: 0, isBlocked: 0, pressed: [] },
];
check('four reports, in order, with verdicts pass/swallow/swallow/pass',
  JSON.stringify(reports) === JSON.stringify(expected), JSON.stringify(reports));
check('the swallowed Space never reached the editor', snapshot().focusedElement?.value === before.focusedElement?.value);

// ---- road 2: the insertion -----------------------------------------------------------
console.log('road 2: inserting the dictated text');
const dictated = 'Dictated from Node 👋🏽 ';
check('insertText answers 1', text.insertText(dictated) === 1);
await until(() => (snapshot().focusedElement?.value ?? '').includes(dictated));
const afterPaste = snapshot();
check('the editor received exactly the dictated text', (afterPaste.focusedElement?.value ?? '').includes(dictated),
  JSON.stringify(afterPaste.focusedElement?.value));
// Half a second later the user's clipboard comes back; move the desktop's clock rather than wait.
desk.advance(0.6);
await until(() => JSON.stringify(snapshot().pasteboard.items) === JSON.stringify(before.pasteboard.items));
check("the user's clipboard is back, every item and type",
  JSON.stringify(snapshot().pasteboard.items) === JSON.stringify(before.pasteboard.items));

// ---- road 3: strings handed to callbacks ----------------------------------------------
console.log('road 3: callback strings, owned and borrowed');
let devices = null;
const onDevices = koffi.register((ptr) => {
  // A result string: ours. Read it, then free it with the C library's free().
  devices = ptr ? JSON.parse(koffi.decode(ptr, 'char', -1)) : { error: 'null' };
  cFree(ptr);
}, koffi.pointer(OwnedTextCallback));
util.devicesAsync(onDevices);
await until(() => devices !== null);
check('getAudioDevicesJSONAsync hands over the device list (freed by the host)',
  Array.isArray(devices?.inputDevices), JSON.stringify(devices));
let latency = null;
const onLatency = koffi.register((json) => {
  // Borrowed: koffi copied it into a JS string; the library keeps and frees the original.
  latency = JSON.parse(json);
}, koffi.pointer(BorrowedTextCallback));
util.deviceListLatency(onLatency);
check('testDeviceListLatency lends its report during the call', typeof latency?.deviceCount === 'number',
  JSON.stringify(latency));

check('the main loop was served through its descriptor', dispatched > 0, `${dispatched} items`);

kb.stop();
stopPumping();
koffi.unregister(onKey);
koffi.unregister(onDevices);
koffi.unregister(onLatency);
console.log(`node host: ${passed} passed, ${failed} failed`);
process.exit(failed === 0 ? 0 : 1);
