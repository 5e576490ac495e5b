// A small Node.js host: loads the native libraries and the simulated desktop's control
// surface through koffi, as the application's main process does, and runs the two roads
// a dictation takes — the shortcut through the keyboard monitor, and the insertion of the
// dictated text through the pasteboard — checking what a user would see.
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
const simdesk = koffi.load(join(build, 'platform/libdnplatform.so'));
const tamsel = koffi.load(join(build, 'tamsel/libtamsel.so'));
const wendrel = koffi.load(join(build, 'wendrel/libwendrel.so'));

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
  processEvents: tamsel.func('void processEvents(void)'),
  updateTargetShortcuts: tamsel.func('void updateTargetShortcuts(const char* jsonData)'),
};
const text = {
  insertText: wendrel.func('int insertText(const char* text)'),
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
function pumpUntil(done, maxSlices = 100) {
  for (let i = 0; i < maxSlices && !done(); i++) kb.processEvents();
  return done();
}

// ---- the desktop ---------------------------------------------------------------------
const rc = desk.load(readFileSync(scenarioPath, 'utf8'));
if (rc !== 0) {
  console.error(`node host: scenario refused (${rc}): ${desk.lastError()}`);
  process.exit(1);
}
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
pumpUntil(() => reports.length >= 4);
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
pumpUntil(() => (snapshot().focusedElement?.value ?? '').includes(dictated));
const afterPaste = snapshot();
check('the editor received exactly the dictated text', (afterPaste.focusedElement?.value ?? '').includes(dictated),
  JSON.stringify(afterPaste.focusedElement?.value));
// Half a second later the user's clipboard comes back; move the desktop's clock rather than wait.
desk.advance(0.6);
pumpUntil(() => JSON.stringify(snapshot().pasteboard.items) === JSON.stringify(before.pasteboard.items));
check("the user's clipboard is back, every item and type",
  JSON.stringify(snapshot().pasteboard.items) === JSON.stringify(before.pasteboard.items));

kb.stop();
koffi.unregister(onKey);
console.log(`node host: ${passed} passed, ${failed} failed`);
process.exit(failed === 0 ? 0 : 1);
