// The dictation road through the package on the simulated desktop: the shortcut, the
// insertion with the user's clipboard given back, the context reads, the devices, every
// asynchronous export, the argument errors, worker threads and the one binding per process.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { cpSync, existsSync, mkdtempSync, readFileSync, rmSync, symlinkSync, writeFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { Worker } from 'node:worker_threads';
import { load, constants } from '@dictation-native/node';
import { libDir, scenario, until } from './support.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const require = createRequire(import.meta.url);
// The package under test: this folder's, or the one installed where the suite was copied.
const packageDir = dirname(require.resolve('@dictation-native/node'));
const editor = JSON.parse(readFileSync(scenario('text_editor'), 'utf8'));
const desk = JSON.parse(readFileSync(scenario('audio_desk_setup'), 'utf8'));

const dn = load({ platform: 'simulated', libDir: libDir() });
const restart = () => assert.equal(dn.simdesk_load(editor), 0, dn.simdesk_last_error());
const field = () => dn.simdesk_snapshot().focusedElement?.value ?? '';
const pasteboard = () => JSON.stringify(dn.simdesk_snapshot().pasteboard.items);

after(() => dn.close({ waitForRestore: false }));

describe('the dictation road', () => {
  before(restart);

  test('the process runs on the simulated desktop, its main loop watched through libuv', () => {
    assert.equal(dn.dnplatform_backend(), 'simulated');
    assert.ok(dn.dnplatform_main_fd() >= 0);
    // The capability report, parsed, with the text the library wrote under raw.
    const capabilities = dn.dnplatform_capabilities();
    assert.equal(capabilities.backend, 'simulated');
    assert.equal(typeof capabilities.services, 'object');
    assert.deepEqual(JSON.parse(dn.raw.dnplatform_capabilities()), capabilities);
  });

  test('the shortcut: four reports in order, its Space swallowed and kept from the editor', async () => {
    const before = field();
    const reports = [];
    dn.updateTargetShortcuts([['LeftCmd', 'Space'], ['Fn']]);
    assert.equal(dn.startMonitor((event) => reports.push(event)), true);
    for (const [code, down] of [[55, true], [49, true], [49, false], [55, false]]) assert.equal(dn.simdesk_press(code, down), 0);
    assert.ok(await until(() => reports.length >= 4), `${reports.length} reports`);
    assert.deepEqual(
      reports.map(({ keyCode, keyName, keyState, isBlocked, pressedKeys }) => [keyCode, keyName, keyState, isBlocked, pressedKeys.map((k) => k.keyName)]),
      [
        [55, 'LeftCmd', 1, 0, ['LeftCmd']],
        [49, 'Space', 1, 1, ['LeftCmd', 'Space']],
        [49, 'Space', 0, 1, ['LeftCmd']],
        [55, 'LeftCmd', 0, 0, []],
      ],
    );
    assert.deepEqual(JSON.parse(reports[1].pressedKeysJSON), reports[1].pressedKeys);
    assert.equal(field(), before);
    dn.stopMonitor();
    assert.ok(dn.mainLoop.dispatched > 0);
  });

  test('a report queued before stopMonitor still reaches its callback, which is released after it', () => {
    // The host serves the loop by hand here, so that the stop falls between the tap's
    // verdict (which queues the report) and the report's delivery.
    dn.mainLoop.stop();
    const reports = [];
    assert.equal(dn.startMonitor((event) => reports.push(event.keyName)), true);
    dn.simdesk_press(56, 1);
    const deadline = performance.now() + 5000;
    while (dn.dnplatform_dispatch() === 0 && reports.length === 0 && performance.now() < deadline);
    dn.stopMonitor();
    while (reports.length === 0 && performance.now() < deadline) dn.dnplatform_dispatch();
    assert.deepEqual(reports, ['LeftShift']);
    for (let i = 0; i < 3; i++) dn.dnplatform_dispatch();
    assert.equal(dn.registeredCallbacks, 0);
    dn.simdesk_press(56, 0);
    dn.mainLoop.start();
  });

  test('insertText: the editor gets the text, and the clipboard comes back 0.5 s after the paste', async () => {
    const userClipboard = pasteboard();
    const dictated = 'Dictated from Node 👋🏽 naïve ';
    assert.equal(dn.insertText(dictated), 1);
    // The paste is posted once the main loop runs: the host's event loop serves it.
    assert.ok(await until(() => field().includes(dictated)), field());
    assert.notEqual(pasteboard(), userClipboard, 'the dictated item is on the pasteboard while the paste reads it');
    dn.simdesk_advance_clock(0.3);
    dn.dnplatform_dispatch();
    assert.notEqual(pasteboard(), userClipboard, 'still ours 0.3 s after the paste');
    dn.simdesk_advance_clock(0.3);
    assert.ok(await until(() => pasteboard() === userClipboard), 'the user\'s clipboard is back, every item and type');
  });

  test('the context reads, parsed, with the text the library wrote under raw', () => {
    const app = dn.getFocusedAppInfo();
    assert.equal(app.appName, 'TextEdit');
    assert.equal(app.windowTitle, 'Letter to Sam.rtf');
    assert.deepEqual(app, JSON.parse(dn.raw.getFocusedAppInfo()));
    const element = dn.getFocusedElementInfo();
    assert.equal(element.role, 'AXTextArea');
    const related = dn.getFocusedElementRelatedContent(500, 500, 2000);
    assert.equal(typeof related.beforeContent, 'string');
    assert.equal(dn.raw.getFocusedElementRelatedContent(500, 500, 2000), JSON.stringify(related));
    const state = dn.getCurrentInputState();
    assert.ok(state.beforeText.endsWith('Dictated from Node 👋🏽 naïve '), state.beforeText);
    assert.equal(state.startIndex, state.endIndex);
    assert.match(dn.getFocusedVisibleText(2000, 2000), /quarterly report/);
    assert.equal(dn.getFocusedVisibleText(0, 0), '');
    assert.equal(dn.setFocusedWindowEnhancedUserInterface(), constants.DOVRANE_ENHANCED_UI_SET);
  });

  test('deleteBackward takes back what was typed', async () => {
    const before = field();
    assert.equal(dn.deleteBackward(6), constants.WENDREL_DELETE_DONE);
    assert.ok(await until(() => field().length < before.length));
    assert.equal(dn.deleteBackward(0), constants.WENDREL_DELETE_INVALID_COUNT);
  });
});

describe('the system utilities', () => {
  before(() => assert.equal(dn.simdesk_load({ ...editor, ...desk }), 0, dn.simdesk_last_error()));

  test('the devices, the device id, the lid and the trust', () => {
    const devices = dn.getAudioDevicesJSON();
    assert.ok(devices.inputDevices.some((d) => d.name === 'Jabra Evolve2 40'), dn.raw.getAudioDevicesJSON());
    assert.equal(devices.defaultInputDeviceID, 91);
    assert.deepEqual(devices, JSON.parse(dn.raw.getAudioDevicesJSON()));
    assert.match(dn.getDeviceId(), /^[0-9A-F-]{36}$/i);
    assert.equal(dn.getDeviceId(), dn.getDeviceId());
    assert.ok([-1, 0, 1].includes(dn.deviceIsLidOpen()));
    assert.equal(dn.checkAccessibilityPermission(), 1);
    dn.simdesk_set_trusted(false);
    assert.equal(dn.checkAccessibilityPermission(), 0);
    dn.simdesk_set_trusted(true);
  });

  test('every asynchronous export resolves once, with what its synchronous twin answers', async () => {
    const held = dn.registeredCallbacks;
    const twins = {
      getFocusedAppInfoAsync: [dn.getFocusedAppInfoAsync(), dn.getFocusedAppInfo()],
      getFocusedElementInfoAsync: [dn.getFocusedElementInfoAsync(), dn.getFocusedElementInfo()],
      getFocusedVisibleTextAsync: [dn.getFocusedVisibleTextAsync(300, 2000), dn.getFocusedVisibleText(300, 2000)],
      getFocusedElementRelatedContentAsync: [
        dn.getFocusedElementRelatedContentAsync(40, 40, 2000),
        dn.getFocusedElementRelatedContent(40, 40, 2000),
      ],
      rawGetFocusedAppInfoAsync: [dn.raw.getFocusedAppInfoAsync(), dn.raw.getFocusedAppInfo()],
      getAudioDevicesJSONAsync: [dn.getAudioDevicesJSONAsync(), dn.getAudioDevicesJSON()],
      deviceIsLidOpenAsync: [dn.deviceIsLidOpenAsync(), dn.deviceIsLidOpen()],
    };
    const copy = dn.getSelectedTextBySimulateCopyAsync();
    const listing = dn.testDeviceListLatency();
    const latency = dn.testAudioLatency();
    assert.ok(dn.registeredCallbacks >= held + Object.keys(twins).length, 'each request holds its callback');
    for (const [name, [promise, twin]] of Object.entries(twins)) assert.deepEqual(await promise, twin, name);
    dn.simdesk_advance_clock(0.2);
    assert.equal(typeof (await copy), 'string');
    assert.equal(typeof (await listing).deviceCount, 'number');
    // One microphone after another, half a second apart: the platform clock moves them on.
    let done = false;
    latency.then(() => (done = true));
    assert.ok(await until(() => { dn.simdesk_advance_clock(0.5); return done; }, 10000), 'testAudioLatency answered');
    assert.ok('deviceLatency' in (await latency));
    // Each request's callback goes once it was called.
    assert.ok(await until(() => dn.registeredCallbacks === held), `${dn.registeredCallbacks} callbacks held, ${held} before`);
  });

  test('sonvale converts a WAV file the package wrote', () => {
    const dir = mkdtempSync(join(tmpdir(), 'dn-node-sonvale-'));
    try {
      const wav = join(dir, 'in.wav');
      const rate = 16000;
      const samples = rate / 2;
      const data = Buffer.alloc(44 + samples * 2);
      data.write('RIFF', 0); data.writeUInt32LE(36 + samples * 2, 4); data.write('WAVE', 8);
      data.write('fmt ', 12); data.writeUInt32LE(16, 16); data.writeUInt16LE(1, 20); data.writeUInt16LE(1, 22);
      data.writeUInt32LE(rate, 24); data.writeUInt32LE(rate * 2, 28); data.writeUInt16LE(2, 32); data.writeUInt16LE(16, 34);
      data.write('data', 36); data.writeUInt32LE(samples * 2, 40);
      for (let i = 0; i < samples; i++) data.writeInt16LE(Math.round(8000 * Math.sin((2 * Math.PI * 440 * i) / rate)), 44 + i * 2);
      writeFileSync(wav, data);
      assert.deepEqual(dn.opus_parse_wav(wav), { code: 0, sample_rate: rate, channels: 1 });
      assert.equal(dn.opus_convert_simple(wav, join(dir, 'simple.opus'), 0), constants.SONVALE_OK);
      assert.equal(readFileSync(join(dir, 'simple.opus')).subarray(0, 4).toString(), 'OggS');
      const advanced = dn.opus_convert_advanced(wav, join(dir, 'advanced.opus'), 24000, 20, true, 1);
      assert.equal(advanced.code, 0);
      assert.ok(advanced.output_size > 0 && advanced.compression_ratio > 1, JSON.stringify(advanced));
      const result = dn.opus_encode_wav(wav, join(dir, 'encoded.opus'), { sample_rate: rate, channels: 1, bitrate: 32000, application: 'voice' });
      assert.equal(result.success, 1, result.error_message);
      assert.equal(result.input_size, data.length);
      const failed = dn.opus_encode_wav(join(dir, 'missing.wav'), join(dir, 'x.opus'), { sample_rate: rate, channels: 1, bitrate: 32000 });
      assert.equal(failed.error_code, constants.SONVALE_ERROR_INPUT);
      assert.match(failed.error_message, /^Cannot open input file: /);
      assert.equal(dn.opus_unified_version(), 'sonvale 1.0.0');
    } finally {
      rmSync(dir, { recursive: true, force: true });
    }
  });
});

describe('bad arguments are refused before any C call', () => {
  before(restart);
  const cases = [
    ['insertText', () => dn.insertText(null), 'ERR_INVALID_ARG_TYPE'],
    ['insertText', () => dn.insertText(42), 'ERR_INVALID_ARG_TYPE'],
    ['insertText', () => dn.insertText('cut\0short'), 'ERR_INVALID_ARG_VALUE'],
    ['insertText', () => dn.insertText('lone \ud800 surrogate'), 'ERR_INVALID_ARG_VALUE'],
    ['insertRichText', () => dn.insertRichText('<b>x</b>'), 'ERR_INVALID_ARG_TYPE'],
    ['getFocusedVisibleText', () => dn.getFocusedVisibleText('100', 0), 'ERR_INVALID_ARG_TYPE'],
    ['getFocusedElementRelatedContent', () => dn.getFocusedElementRelatedContent(1.5, 0, 0), 'ERR_INVALID_ARG_TYPE'],
    ['getFocusedElementRelatedContentAsync', () => dn.getFocusedElementRelatedContentAsync(2 ** 31, 0, 0), 'ERR_OUT_OF_RANGE'],
    ['deleteBackward', () => dn.deleteBackward(), 'ERR_INVALID_ARG_TYPE'],
    ['updateTargetShortcuts', () => dn.updateTargetShortcuts(42), 'ERR_INVALID_ARG_TYPE'],
    ['startMonitor', () => dn.startMonitor('not a function'), 'ERR_INVALID_ARG_TYPE'],
    ['simdesk_press', () => dn.simdesk_press(2 ** 40, 1), 'ERR_OUT_OF_RANGE'],
    ['launchApplicationByName', () => dn.launchApplicationByName(undefined), 'ERR_INVALID_ARG_TYPE'],
    ['opus_encode_wav', () => dn.opus_encode_wav('a.wav', 'b.opus', null), 'ERR_INVALID_ARG_TYPE'],
    ['load', () => load({ platform: 'macos' }), 'ERR_DN_BACKEND'],
    ['load', () => load({ libDir: '/nowhere' }), 'ERR_DN_ALREADY_LOADED'],
  ];
  for (const [name, call, code] of cases) {
    test(`${name}: ${code}`, () => {
      const clipboard = pasteboard();
      const held = dn.registeredCallbacks;
      assert.throws(call, (error) => error.code === code && error.message.length > 0);
      assert.equal(pasteboard(), clipboard);
      assert.equal(dn.registeredCallbacks, held);
    });
  }
  test('the C side still checks what JavaScript cannot: an unknown key name leaves the shortcuts', () => {
    dn.updateTargetShortcuts('not json');
    assert.equal(dn.simdesk_load('not json'), constants.SIMDESK_ERR_NOT_JSON);
    assert.notEqual(dn.simdesk_last_error(), '');
  });
});

describe('one binding per process, the main thread for the main loop', () => {
  test('require, import and a second copy of the package share one binding', () => {
    assert.equal(require('@dictation-native/node').load(), dn);
    const copy = mkdtempSync(join(tmpdir(), 'dn-node-copy-'));
    try {
      for (const f of ['index.js', 'index.mjs', 'package.json', 'lib']) cpSync(join(packageDir, f), join(copy, f), { recursive: true });
      symlinkSync(dirname(dirname(require.resolve('koffi'))), join(copy, 'node_modules'));
      assert.equal(require(join(copy, 'index.js')).load(), dn);
    } finally {
      rmSync(copy, { recursive: true, force: true });
    }
  });

  test('a worker thread reads the context but is refused what runs on the main loop', async () => {
    const worker = new Worker(
      `const { parentPort, workerData } = require('node:worker_threads');
       const dn = require('@dictation-native/node').load({ libDir: workerData });
       const refused = {};
       for (const [name, call] of [
         ['startMonitor', () => dn.startMonitor(() => {})], ['insertText', () => dn.insertText('x')],
         ['getFocusedAppInfoAsync', () => dn.getFocusedAppInfoAsync()], ['dnplatform_dispatch', () => dn.dnplatform_dispatch()],
         ['mainLoop.start', () => dn.mainLoop.start()], ['simdesk_run', () => dn.simdesk_run(0.1)],
         ['updateTargetShortcuts', () => dn.updateTargetShortcuts([])],
       ]) { try { call(); refused[name] = 'ran'; } catch (e) { refused[name] = e.code + ': ' + e.message; } }
       parentPort.postMessage({ refused, app: dn.getFocusedAppInfo(), backend: dn.dnplatform_backend(), running: dn.mainLoop.running });`,
      { eval: true, workerData: libDir() },
    );
    const answer = await new Promise((resolve, reject) => {
      worker.once('message', resolve);
      worker.once('error', reject);
    });
    await worker.terminate();
    for (const [name, outcome] of Object.entries(answer.refused))
      assert.match(outcome, /^ERR_DN_NOT_MAIN_THREAD: .* must be called on the main thread/, name);
    assert.equal(answer.backend, 'simulated');
    assert.equal(answer.app.appName, 'TextEdit');
    assert.equal(answer.running, false);
  });

  test('libraries that are not where the host says: a clear error, nothing half loaded', async () => {
    const script = `
      const { load } = require('@dictation-native/node');
      try { load({ libDir: ['/nonexistent'] }); } catch (e) { console.log(e.code, e.message); }
      try { load({ libDir: ['/nonexistent'] }); } catch (e) { console.log(e.code); }`;
    const stdout = await new Promise((resolve, reject) =>
      execFile(process.execPath, ['-e', script], { cwd: here, timeout: 20000 }, (error, out) => (error ? reject(error) : resolve(out))),
    );
    assert.equal(stdout, 'ERR_DN_LOAD cannot find libdnplatform.so.1 in /nonexistent\nERR_DN_LOAD\n');
  });

  // The libraries allocate their result strings with whatever malloc the process's scope
  // gives them; the package must free them with the same one (not libc.so.6's own free).
  const jemalloc = '/usr/lib/x86_64-linux-gnu/libjemalloc.so.2';
  test('under another allocator (jemalloc preloaded) every result string goes back to it', { skip: !existsSync(jemalloc) && 'libjemalloc2 is not installed' }, async () => {
    const script = `
      import { load } from '@dictation-native/node';
      const dn = load({ platform: 'simulated', libDir: ${JSON.stringify(libDir() ?? null)} ?? undefined });
      dn.simdesk_load_file(${JSON.stringify(scenario('demo'))});
      for (let i = 0; i < 50; i++) {
        dn.getAudioDevicesJSON(); dn.getDeviceId(); dn.getFocusedAppInfo(); dn.getCurrentInputState(); dn.getSelectedText();
        dn.simdesk_snapshot();
        await Promise.all([dn.getAudioDevicesJSONAsync(), dn.getFocusedAppInfoAsync()]);
      }
      const copied = dn.getSelectedTextBySimulateCopyAsync();
      dn.simdesk_advance_clock(0.2);
      await copied;
      await dn.close({ waitForRestore: false });
      console.log('done');`;
    const stdout = await new Promise((resolve, reject) =>
      execFile(process.execPath, ['--input-type=module', '-e', script], { cwd: here, timeout: 30000, env: { ...process.env, LD_PRELOAD: jemalloc } },
        (error, out, err) => (error ? reject(new Error(`${error.message}\n${err}`)) : resolve(out))),
    );
    assert.match(stdout, /^done$/m);
  });

  test('close releases the watch: a host that started the monitor and inserted text exits by itself', async () => {
    const script = `
      import { load } from '@dictation-native/node';
      const dn = load({ platform: 'simulated', libDir: ${JSON.stringify(libDir() ?? null)} ?? undefined });
      dn.simdesk_load_file(${JSON.stringify(scenario('text_editor'))});
      let calls = 0;
      dn.startMonitor(() => { calls++; throw new Error('thrown by the host callback'); });
      process.on('uncaughtException', (e) => console.log('caught:', e.message));
      dn.simdesk_press(55, 1); dn.simdesk_press(55, 0);
      for (const deadline = Date.now() + 5000; calls < 2 && Date.now() < deadline; ) await new Promise((r) => setTimeout(r, 5));
      dn.insertText('bye');
      dn.simdesk_advance_clock(1);
      await dn.close({ waitForRestore: false });
      console.log('closed', dn.mainLoop.running, dn.registeredCallbacks);`;
    const { stdout } = await new Promise((resolve, reject) =>
      execFile(process.execPath, ['--input-type=module', '-e', script], { cwd: here, timeout: 20000 }, (error, stdout, stderr) =>
        error ? reject(new Error(`${error.message}\n${stderr}`)) : resolve({ stdout }),
      ),
    );
    assert.match(stdout, /^caught: thrown by the host callback$/m);
    assert.match(stdout, /^closed false 0$/m);
  });
});

test('the binding offers exactly what index.d.ts declares', async (t) => {
  let ts;
  try {
    ts = (await import('typescript')).default;
  } catch {
    t.skip('typescript is not installed here');
    return;
  }
  const file = join(packageDir, 'index.d.ts');
  const source = ts.createSourceFile(file, readFileSync(file, 'utf8'), ts.ScriptTarget.Latest, true);
  const members = (name) => {
    const out = [];
    ts.forEachChild(source, (n) => {
      if (ts.isInterfaceDeclaration(n) && n.name.text === name) for (const m of n.members) out.push(m.name.getText(source));
    });
    return out.sort();
  };
  assert.deepEqual(members('Binding'), Object.keys(dn).sort());
  assert.deepEqual(members('RawResults'), Object.keys(dn.raw).sort());
  assert.deepEqual(members('MainLoop'), Object.keys(dn.mainLoop).sort());
});
