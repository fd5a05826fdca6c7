import { cpSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

// The anchor of the browser benchmarks: a blank page served beside the built pages by
// the same server, so both are measured in the same browser under the same load.

export const BLANK_PAGE = 'blank.html';

const BLANK_HTML = `<!doctype html>
<html lang="en">
  <head>
    <meta charset="UTF-8" />
    <title>Blank</title>
  </head>
  <body>
    <p>Blank page</p>
  </body>
</html>
`;

/** A copy of `distDir` with the blank page added; `remove` deletes the copy. */
export function withBlankPage(distDir: string): { dir: string; remove: () => void } {
  const dir = mkdtempSync(join(tmpdir(), 'corvane-bench-site-'));
  cpSync(distDir, dir, { recursive: true });
  writeFileSync(join(dir, BLANK_PAGE), BLANK_HTML);
  return { dir, remove: () => rmSync(dir, { recursive: true, force: true }) };
}

/** The blank page's address on the server whose page is at `pageUrl`. */
export const blankUrl = (pageUrl: string) => new URL(`/${BLANK_PAGE}`, pageUrl).href;
