import { existsSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import type { TestProject } from 'vitest/node';

// The pages under test: the build tree's output when given (ctest passes it), else a
// fresh build into a temporary folder.
declare module 'vitest' {
  export interface ProvidedContext {
    distDir: string;
  }
}

export default async function setup(project: TestProject) {
  const given = process.env.CORVANE_UI_DIST;
  if (given && existsSync(join(given, 'index.html'))) {
    project.provide('distDir', given);
    return;
  }
  const { build } = await import('vite');
  const outDir = mkdtempSync(join(tmpdir(), 'corvane-ui-dist-'));
  await build({
    root: new URL('..', import.meta.url).pathname,
    logLevel: 'warn',
    build: { outDir, emptyOutDir: true },
  });
  project.provide('distDir', outDir);
  return () => rmSync(outDir, { recursive: true, force: true });
}
