// What the suites share: where the libraries are, the repository's scenarios, and a bounded
// wait for a condition the main loop makes true.
import { existsSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));

// The repository: DN_SOURCE_DIR, else the one this folder sits in.
export const sourceDir = resolve(process.env.DN_SOURCE_DIR ?? join(here, '../../..'));
export const scenario = (name) => join(sourceDir, 'scenarios', `${name}.json`);

// The libraries: DN_LIB_DIR (directories joined by ':'), else a build tree's folders
// (DN_BUILD_DIR, else build/default), else the system's library path (undefined).
export function libDir() {
  if (process.env.DN_LIB_DIR) return process.env.DN_LIB_DIR.split(':');
  const build = resolve(process.env.DN_BUILD_DIR ?? join(sourceDir, 'build/default'));
  if (!existsSync(join(build, 'platform/libdnplatform.so.1'))) return undefined;
  return ['platform', 'tamsel', 'dovrane', 'wendrel', 'brintel', 'sonvale'].map((d) => join(build, d));
}

// Resolves with true once `done()` holds, or with false after `ms` milliseconds. Checked
// every few milliseconds while Node's event loop (and so the library's main loop) runs.
export async function until(done, ms = 5000) {
  const deadline = performance.now() + ms;
  for (;;) {
    if (await done()) return true;
    if (performance.now() > deadline) return false;
    await new Promise((r) => setTimeout(r, 5));
  }
}
