import { cpSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

// The anchor of the browser benchmarks: a blank page served beside the built pages by
// the same server, so both are measured in the same browser under the same load.

export const BLANK_PAGE = 'blank.html';

/** A page's whole text: `body` (already indented) under the title `title`. */
export const pageHtml = (title: string, body: string) => `<!doctype html>
<html lang="en">
  <head>
    <meta charset="UTF-8" />
    <title>${title}</title>
  </head>
  <body>
${body}
  </body>
</html>
`;

const BLANK_HTML = pageHtml('Blank', '    <p>Blank page</p>');

/**
 * A copy of `distDir` with the blank page added, and any `more` pages (file name → text);
 * `remove` deletes the copy.
 */
export function withBlankPage(
  distDir: string,
  more: Record<string, string> = {},
): { dir: string; remove: () => void } {
  const dir = mkdtempSync(join(tmpdir(), 'corvane-bench-site-'));
  cpSync(distDir, dir, { recursive: true });
  for (const [name, text] of Object.entries({ [BLANK_PAGE]: BLANK_HTML, ...more }))
    writeFileSync(join(dir, name), text);
  return { dir, remove: () => rmSync(dir, { recursive: true, force: true }) };
}

/** The blank page's address on the server whose page is at `pageUrl`. */
export const blankUrl = (pageUrl: string) => new URL(`/${BLANK_PAGE}`, pageUrl).href;
