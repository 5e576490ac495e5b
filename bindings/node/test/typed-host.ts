// A host written against index.d.ts, compiled (never run) by scripts/check-declarations.mjs
// with --strict: the declarations must type what a host writes, and refuse what it must not.
import { load, constants, type Binding, type KeyboardEvent } from '@dictation-native/node';

const dn: Binding = load({ platform: 'simulated' });
dn.updateTargetShortcuts([['LeftCmd', 'Space']]);
const ok: boolean = dn.startMonitor((event: KeyboardEvent) => {
  if (event.keyCode === constants.TAMSEL_RESTART_NOTICE) return;
  const held: string[] = event.pressedKeys.map((k) => k.keyName);
  void held;
});
async function dictate(text: string): Promise<number> {
  const app = await dn.getFocusedAppInfoAsync();
  const title: string | undefined = app?.windowTitle;
  const context = await dn.getFocusedElementRelatedContentAsync(500, 500, 2000);
  if (context && 'error' in context) return 0;
  const raw: string | null = dn.raw.getFocusedAppInfo();
  const lid: number = await dn.deviceIsLidOpenAsync();
  void title, raw, lid;
  return dn.insertText(text);
}
void ok, dictate;
const result = dn.opus_convert_advanced('in.wav', 'out.opus', 24000, 20, true, 1);
const size: number = result.output_size;
void size;
// @ts-expect-error: insertText takes a string
dn.insertText(42);
// @ts-expect-error: the asynchronous exports take no callback: they answer a Promise
dn.getFocusedAppInfoAsync(() => {});
// @ts-expect-error: the release functions are the package's, not the host's
dn.freeString;
dn.close().then(() => {});
