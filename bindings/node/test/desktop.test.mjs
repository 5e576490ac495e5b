// The dictation road through the package on the real Linux desktop, inside the private
// desktop of scripts/with-desktop (it types keys and takes the clipboard, so it runs only
// there): a real zenity entry is the document, xclip holds the user's clipboard, xdotool
// plays the user through XTest.
//
//   scripts/with-desktop node --test bindings/node/test/desktop.test.mjs
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFile, spawn } from 'node:child_process';
import { load } from '@dictation-native/node';
import { libDir, until } from './support.mjs';

const onPrivateDesktop = process.env.DN_TEST_DESKTOP === '1' && !!process.env.DISPLAY;

// A command of the user's, run without blocking the event loop (the library's main loop
// answers the clipboard's readers while it waits).
function run(command, args) {
  return new Promise((resolve) =>
    execFile(command, args, { timeout: 10000, encoding: 'utf8' }, (error, stdout) => resolve(error ? null : stdout)),
  );
}
const clipboard = () => run('xclip', ['-selection', 'clipboard', '-o', '-t', 'UTF8_STRING']);
// A program of the user's, killed at the end unless it exited.
function start(command, args, input) {
  const child = spawn(command, args, {
    // The private desktop's XDG_DATA_DIRS holds only its own entries; GTK needs the system's.
    env: { ...process.env, XDG_DATA_DIRS: '/usr/local/share:/usr/share' },
    stdio: [input === undefined ? 'ignore' : 'pipe', 'pipe', 'ignore'],
  });
  child.printed = '';
  child.stdout.setEncoding('utf8').on('data', (chunk) => (child.printed += chunk));
  child.exited = false;
  child.on('exit', () => (child.exited = true));
  if (input !== undefined) child.stdin.end(input);
  return child;
}

describe('the dictation road on the X11 desktop, against zenity', { skip: !onPrivateDesktop && 'runs only inside scripts/with-desktop' }, () => {
  let dn;
  let entry;
  let owner;
  let window;
  const userText = 'what the user had copied, café ☕';
  const dictated = 'Dicte\u0301e n\u0303aïve 👋🏽 from Node';

  before(async () => {
    dn = load({ platform: 'linux', libDir: libDir() });
    owner = start('xclip', ['-selection', 'clipboard', '-quiet', '-i'], userText);
    assert.ok(await until(async () => (await clipboard()) === userText, 10000), 'xclip owns the clipboard');
    entry = start('zenity', ['--entry', '--title', 'Node host', '--text', 'Dictate here']);
    assert.ok(
      await until(async () => (window = (await run('xdotool', ['search', '--onlyvisible', '--pid', String(entry.pid)]))?.split('\n')[0]), 30000),
      'zenity maps its window',
    );
    assert.ok(
      await until(async () => {
        await run('xdotool', ['windowactivate', window]);
        return (await run('xdotool', ['getactivewindow']))?.trim() === window;
      }, 30000),
      'the window manager activates it',
    );
  });
  after(async () => {
    if (dn) await dn.close({ waitForRestore: false });
    for (const child of [entry, owner]) if (child && !child.exited) child.kill('SIGKILL');
  });

  test('the process runs on the real desktop', () => {
    assert.equal(dn.dnplatform_backend(), 'linux');
    assert.equal(dn.simdesk_snapshot(), null);
  });

  test('the context reads through AT-SPI, synchronous and asynchronous alike', async () => {
    assert.ok(await until(async () => (await dn.getFocusedElementInfoAsync())?.role === 'AXTextField', 30000), 'the entry is the focused element');
    const element = dn.getFocusedElementInfo();
    assert.equal(element.editable, true);
    assert.equal(element.multiline, false);
    const app = dn.getFocusedAppInfo();
    assert.equal(app.appName, 'Zenity');
    assert.equal(app.processId, entry.pid);
    assert.equal(app.windowTitle, 'Node host');
    assert.equal(String(app.windowId), window);
    assert.deepEqual(await dn.getFocusedAppInfoAsync(), app);
    assert.deepEqual(dn.getFocusedElementRelatedContent(500, 500, 2000), { beforeContent: 'Dictate here', afterContent: '' });
    assert.deepEqual(await dn.getFocusedElementRelatedContentAsync(500, 500, 2000), { beforeContent: 'Dictate here', afterContent: '' });
    assert.match(dn.getFocusedVisibleText(2000, 2000), /Dictate here/);
    assert.match(await dn.getFocusedVisibleTextAsync(2000, 2000), /Dictate here/);
    assert.deepEqual(dn.getCurrentInputState(), { startIndex: 0, endIndex: 0, beforeText: '', selectedText: '', afterText: '' });
  });

  test('the shortcut Super+Space: reported, its Space swallowed', async () => {
    const reports = [];
    dn.updateTargetShortcuts([['LeftCmd', 'Space']]);
    assert.equal(dn.startMonitor((event) => reports.push(event)), true);
    assert.notEqual(await run('xdotool', ['keydown', 'Super_L', 'keydown', 'space', 'keyup', 'space', 'keyup', 'Super_L']), null);
    assert.ok(await until(() => reports.length >= 4, 10000), `${reports.length} reports`);
    assert.deepEqual(
      reports.slice(0, 4).map(({ keyCode, keyState, isBlocked }) => [keyCode, keyState, isBlocked]),
      [[55, 1, 0], [49, 1, 1], [49, 0, 1], [55, 0, 0]],
    );
    dn.stopMonitor();
  });

  test('insertText: the entry gets the text, and the user\'s clipboard comes back', async () => {
    assert.equal(dn.insertText(dictated), 1);
    let state;
    assert.ok(await until(() => (state = dn.getCurrentInputState()).beforeText === dictated, 10000), JSON.stringify(state));
    // "Dictée ñaïve 👋🏽 from Node": 24 characters, the combining marks and the skin tone in theirs.
    assert.equal(state.startIndex, 24);
    assert.ok(await until(async () => (await clipboard()) === userText, 10000), 'the user\'s clipboard is back');
  });

  test('the selection, read by a simulated copy: the entry\'s text, and the user\'s clipboard back', async () => {
    assert.notEqual(await run('xdotool', ['key', 'ctrl+a']), null);
    assert.ok(await until(() => dn.getSelectedText() === dictated, 10000), 'Control+A selects the entry');
    assert.equal(await dn.getSelectedTextBySimulateCopyAsync(), dictated);
    assert.ok(await until(async () => (await clipboard()) === userText, 10000), 'the user\'s clipboard is back');
    assert.equal(dn.registeredCallbacks, 0);
  });

  test('the user confirms: zenity prints exactly the dictated text', async () => {
    assert.notEqual(await run('xdotool', ['key', 'Return']), null);
    assert.ok(await until(() => entry.exited, 15000), 'zenity exits');
    assert.equal(entry.printed.replace(/\n$/, ''), dictated);
  });
});
