#!/usr/bin/env node
// Measures what 10,000 rounds of calls through the package leave behind, with the
// process's resident set size (RSS) before and after; the figures go into BENCHMARKS.md.
// A round is one call of each way a string crosses: result strings returned (the package
// frees them), result strings handed to a callback (a Promise; the callback registered for
// the call and released after it); every 50th round also a string lent to a callback
// (testDeviceListLatency, which takes 20 ms on the simulated desktop). With --keys each
// round also presses and releases a key, reported to the keyboard callback (with
// --null-callback the monitor runs without one: what the libraries keep per key event
// then shows apart from what the package keeps). RSS moves in pages and the heap settles for a while, so
// the rounds are measured in two halves after a warm-up: a leak grows both alike.
//
// A control run (--control) calls getFocusedAppInfo through a declaration that copies the
// string and never frees it, as a host that forgot would: the same measurement must see
// that leak.
//
//   node --expose-gc scripts/leak.mjs [--rounds N] [--keys [--null-callback] | --control] >/dev/null
//
// Results are written to standard error (testDeviceListLatency prints on standard output).
import { readFileSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import koffi from 'koffi';
import { load } from '../index.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const root = resolve(process.env.DN_SOURCE_DIR ?? join(here, '../../..'));
const build = resolve(process.env.DN_BUILD_DIR ?? join(root, 'build/default'));
const args = process.argv.slice(2);
const rounds = Number(args.includes('--rounds') ? args[args.indexOf('--rounds') + 1] : 10000);
const control = args.includes('--control');
const keyEvents = args.includes('--keys');
const nullCallback = args.includes('--null-callback');
if (typeof globalThis.gc !== 'function') {
  console.error('leak.mjs: run with node --expose-gc');
  process.exit(2);
}

const dn = load({ platform: 'simulated', libDir: ['platform', 'tamsel', 'dovrane', 'wendrel', 'brintel', 'sonvale'].map((d) => join(build, d)) });
const scenario = JSON.parse(readFileSync(join(root, 'scenarios/text_editor.json'), 'utf8'));
Object.assign(scenario, JSON.parse(readFileSync(join(root, 'scenarios/audio_desk_setup.json'), 'utf8')));
if (dn.simdesk_load(scenario) !== 0) throw new Error(dn.simdesk_last_error());

let keys = 0;
dn.updateTargetShortcuts([['LeftCmd', 'Space']]);
if (keyEvents) dn.startMonitor(nullCallback ? null : () => keys++);
const leaky = control ? koffi.load(join(build, 'dovrane/libdovrane.so.1')).func('const char* getFocusedAppInfo(void)') : null;

async function round(i) {
  if (leaky) {
    leaky();
    return;
  }
  dn.getFocusedAppInfo();
  dn.getFocusedElementRelatedContent(200, 200, 1000);
  dn.getCurrentInputState();
  dn.getSelectedText();
  dn.getAudioDevicesJSON();
  dn.simdesk_snapshot();
  await dn.getFocusedAppInfoAsync();
  await dn.getAudioDevicesJSONAsync();
  if (i % 50 === 0) await dn.testDeviceListLatency();
  if (keyEvents) {
    dn.simdesk_press(55, 1);
    dn.simdesk_press(55, 0);
  }
  // Key events and asynchronous results go through the main loop: give the event loop a turn.
  await new Promise((r) => setImmediate(r));
}
// glibc's count of the bytes malloc has handed out and not had back: the C heap alone,
// to the byte, beside RSS (which moves in pages, and with the JavaScript heap).
const MallInfo2 = koffi.struct('leak_mallinfo2', Object.fromEntries(
  ['arena', 'ordblks', 'smblks', 'hblks', 'hblkhd', 'usmblks', 'fsmblks', 'uordblks', 'fordblks', 'keepcost'].map((f) => [f, 'size_t'])));
const mallinfo2 = koffi.load(null).func('leak_mallinfo2 mallinfo2(void)');
function sample() {
  globalThis.gc();
  globalThis.gc();
  const m = mallinfo2();
  return { rss: process.memoryUsage().rss, malloc: Number(m.uordblks) + Number(m.hblkhd) };
}
const kib = (bytes) => `${(bytes / 1024).toFixed(0)} KiB`;

// Warm up: code compiled, pools and caches at their working size.
for (let i = 0; i < 2000; i++) await round(i);
const before = sample();
const started = performance.now();
for (let i = 0; i < rounds / 2; i++) await round(i);
const middle = sample();
for (let i = rounds / 2; i < rounds; i++) await round(i);
const after = sample();
const seconds = (performance.now() - started) / 1000;
await dn.close({ waitForRestore: false });
await new Promise((r) => setImmediate(r));
const half = (key, a, b) => `${kib(b[key] - a[key])} (${((b[key] - a[key]) / (rounds / 2)).toFixed(1)} B a round)`;
console.error(
  `leak.mjs${control ? ' (control: getFocusedAppInfo never freed)' : keyEvents ? ` (with key events, ${nullCallback ? 'no callback' : 'reported'})` : ''}: ${rounds} rounds in ${seconds.toFixed(1)} s; ` +
    `RSS ${kib(before.rss)} after the warm-up, first half ${half('rss', before, middle)}, second half ${half('rss', middle, after)}; ` +
    `malloc in use: first half ${half('malloc', before, middle)}, second half ${half('malloc', middle, after)}; ` +
    `${keys} key reports; ${dn.registeredCallbacks} callbacks still registered`,
);
