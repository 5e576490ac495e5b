// A small Node.js host: drives the native libraries and the simulated desktop's control
// surface through the @dictation-native/node package, as the application's main process
// does, and runs the two roads a dictation takes — the shortcut through the keyboard
// monitor, and the insertion of the dictated text through the pasteboard — checking what a
// user would see.
//
// The package serves the platform's main run loop the way an Electron or Node application
// should: Node's own libuv watches dnplatform_main_fd() and dnplatform_dispatch() runs when
// it is readable. No timer, no blocking: an idle host sleeps in libuv like any other.
//
//   DN_BUILD_DIR=build/default node host.mjs [scenario.json]
import { load } from '@dictation-native/node';
import { readFileSync } from 'node:fs';
import { join, resolve, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
const build = resolve(process.env.DN_BUILD_DIR ?? join(here, '../../build/default'));
const scenarioPath = process.argv[2] ?? join(here, '../../scenarios/text_editor.json');

// This host drives the simulated desktop, so it asks for it; the libraries come from the
// build tree, by soname (lib<name>.so.<major>), as an installed host finds them in /usr/lib.
const dn = load({
  platform: 'simulated',
  libDir: ['platform', 'tamsel', 'dovrane', 'wendrel', 'brintel', 'sonvale'].map((d) => join(build, d)),
});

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
// Resolves true once `done()` holds, checked while the event loop (and so the library's
// main loop) runs; false after the watchdog's time. The timer pumps nothing.
async function until(done, watchdogMs = 5000) {
  const deadline = Date.now() + watchdogMs;
  while (!done()) {
    if (Date.now() > deadline) return false;
    await new Promise((r) => setTimeout(r, 5));
  }
  return true;
}

// ---- the desktop ---------------------------------------------------------------------
const rc = dn.simdesk_load(readFileSync(scenarioPath, 'utf8'));
if (rc !== 0) {
  console.error(`node host: scenario refused (${rc}): ${dn.simdesk_last_error()}`);
  process.exit(1);
}
check('the process runs on the simulated desktop it asked for', dn.dnplatform_backend() === 'simulated');
const before = dn.simdesk_snapshot();
console.log(`node host: desktop loaded, focused field holds ${JSON.stringify(before.focusedElement?.value)}`);

// ---- road 1: the dictation shortcut --------------------------------------------------
console.log('road 1: the shortcut Left Command + Space');
const reports = [];
dn.updateTargetShortcuts([['LeftCmd', 'Space'], ['Fn']]);
check('startMonitor answers true',
  dn.startMonitor(({ keyCode, keyName, keyState, isBlocked, pressedKeys }) =>
    reports.push({ keyCode, keyName, keyState, isBlocked, pressed: pressedKeys.map((k) => k.keyCode) })) === true);
for (const [code, down] of [[55, 1], [49, 1], [49, 0], [55, 0]]) dn.simdesk_press(code, down);
await until(() => reports.length >= 4);
const expected = [
  { keyCode: 55, keyName: 'LeftCmd', keyState: 1, isBlocked: 0, pressed: [55] },
  { keyCode: 49, keyName: 'Space', keyState: 1, isBlocked: 1, pressed: [55, 49] },
  { keyCode: 49, keyName: 'Space', keyState: 0, isBlocked: 1, pressed: [55] },
  { keyCode: 55, keyName: 'LeftCmd', keyState: 0, isBlocked: 0, pressed: [] },
];
check('four reports, in order, with verdicts pass/swallow/swallow/pass',
  JSON.stringify(reports) === JSON.stringify(expected), JSON.stringify(reports));
check('the swallowed Space never reached the editor', dn.simdesk_snapshot().focusedElement?.value === before.focusedElement?.value);

// ---- road 2: the insertion -----------------------------------------------------------
console.log('road 2: inserting the dictated text');
const dictated = 'Dictated from Node 👋🏽 ';
check('insertText answers 1', dn.insertText(dictated) === 1);
await until(() => (dn.simdesk_snapshot().focusedElement?.value ?? '').includes(dictated));
const afterPaste = dn.simdesk_snapshot();
check('the editor received exactly the dictated text', (afterPaste.focusedElement?.value ?? '').includes(dictated),
  JSON.stringify(afterPaste.focusedElement?.value));
// Half a second later the user's clipboard comes back; move the desktop's clock rather than wait.
dn.simdesk_advance_clock(0.6);
const userItems = JSON.stringify(before.pasteboard.items);
await until(() => JSON.stringify(dn.simdesk_snapshot().pasteboard.items) === userItems);
check("the user's clipboard is back, every item and type", JSON.stringify(dn.simdesk_snapshot().pasteboard.items) === userItems);

// ---- road 3: results handed to callbacks ----------------------------------------------
console.log('road 3: asynchronous results');
// A result string the package frees once copied; a string lent for the call, copied.
const devices = await dn.getAudioDevicesJSONAsync();
check('getAudioDevicesJSONAsync resolves with the device list', Array.isArray(devices?.inputDevices), JSON.stringify(devices));
const latency = await dn.testDeviceListLatency();
check('testDeviceListLatency resolves with its report', typeof latency?.deviceCount === 'number', JSON.stringify(latency));
const app = await dn.getFocusedAppInfoAsync();
check('getFocusedAppInfoAsync resolves with what getFocusedAppInfo answers', JSON.stringify(app) === JSON.stringify(dn.getFocusedAppInfo()), JSON.stringify(app));

check('the main loop was served through its descriptor', dn.mainLoop.dispatched > 0, `${dn.mainLoop.dispatched} items`);

// Stops the monitor and releases the watch: the process ends by itself.
await dn.close({ waitForRestore: false });
console.log(`node host: ${passed} passed, ${failed} failed`);
process.exitCode = failed === 0 ? 0 : 1;
