import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { gzipSync } from 'node:zlib';
import type { BrowserContext } from 'playwright-core';
import { expect, inject, it } from 'vitest';
import { blankUrl, withBlankPage } from './blank-page';
import { launchBrowser } from './browser';
import { startFakeBackend } from './fake-backend';
import { mainPageCommands } from './main-page-commands';

// How soon the main page's frame is drawn after navigation, beside a blank page from the
// same server in the same browser, each round on a fresh tab with the cache off. Prints
// the medians, the first chunk's size, "ratio <value>" (blank time over ours), "gap ratio"
// (400 ms over the time after the blank page) and "chunk ratio" (150 KB over the first
// chunk's compressed size).
//   bench/ui/page-drawn.sh        (BENCH_ROUNDS=20)

const ROUNDS = Number(process.env.BENCH_ROUNDS ?? 20);
const DRAWN_WITHIN_MS = 400;
const FIRST_CHUNK_GZIP_KB = 150;
const GROUPS = {
  groups: [
    {
      id: 'g',
      name: 'Site',
      devices: [{ id: 'unit-1', name: 'Unit 1', ip_address: '127.0.0.2', monitoring_preset: null }],
    },
  ],
};

// The frame counts as drawn once the browser has painted content (its first contentful
// paint) and that frame held the page's marker: the title bar on the app's pages, the
// text on the blank page. Resolves with that time, from navigation.
const DRAWN_PROBE = `(() => {
  const marker = location.pathname.endsWith('/blank.html') ? 'p' : '.app-header';
  const markerFrame = new Promise((resolve) => {
    const observer = new MutationObserver(() => {
      if (!document.querySelector(marker)) return;
      observer.disconnect();
      requestAnimationFrame(() => resolve(performance.now()));
    });
    observer.observe(document, { childList: true, subtree: true });
  });
  const painted = new Promise((resolve) =>
    new PerformanceObserver((list) => {
      const entry = list.getEntriesByName('first-contentful-paint')[0];
      if (entry) resolve(entry.startTime);
    }).observe({ type: 'paint', buffered: true }),
  );
  window.__drawnAt = Promise.all([markerFrame, painted]).then(([frame, paint]) => ({ frame, paint }));
})();`;

const median = (values: number[]) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
const p90 = (values: number[]) =>
  [...values].sort((a, b) => a - b)[Math.min(values.length - 1, Math.floor(values.length * 0.9))];

async function drawnAfter(context: BrowserContext, url: string) {
  const page = await context.newPage();
  try {
    const cdp = await context.newCDPSession(page);
    await cdp.send('Network.setCacheDisabled', { cacheDisabled: true });
    await page.goto(url);
    const { frame, paint } = await page.evaluate(
      () => (window as unknown as { __drawnAt: Promise<{ frame: number; paint: number }> }).__drawnAt,
    );
    const drawn = Math.max(frame, paint);
    return { drawn, paint, frame };
  } finally {
    await page.close();
  }
}

/** The scripts the main page loads before its first frame: the entry and its preloads. */
function firstChunk(distDir: string) {
  const html = readFileSync(join(distDir, 'index.html'), 'utf8');
  const files = [...html.matchAll(/(?:src|href)="\/(assets\/[^"]+\.js)"/g)].map((m) => m[1]);
  const bytes = files.map((f) => readFileSync(join(distDir, f)));
  const raw = bytes.reduce((n, b) => n + b.length, 0);
  const gzip = bytes.reduce((n, b) => n + gzipSync(b, { level: 9 }).length, 0);
  return { files, raw, gzip };
}

it('draws the main page soon after a blank page', async () => {
  const site = withBlankPage(inject('distDir'));
  const backend = await startFakeBackend(site.dir, mainPageCommands(GROUPS));
  const { context, close } = await launchBrowser();
  try {
    await context.addInitScript({ content: DRAWN_PROBE });
    const blank = { drawn: [] as number[], paint: [] as number[], frame: [] as number[] };
    const ours = { drawn: [] as number[], paint: [] as number[], frame: [] as number[] };
    // A round of each before measuring: the browser's own first-use costs.
    await drawnAfter(context, blankUrl(backend.url));
    await drawnAfter(context, backend.url);
    for (let round = 0; round < ROUNDS; round++) {
      // Alternating order, so neither side always runs right after the other.
      const order = round % 2 ? [ours, blank] : [blank, ours];
      for (const side of order) {
        const times = await drawnAfter(context, side === blank ? blankUrl(backend.url) : backend.url);
        side.drawn.push(times.drawn);
        side.paint.push(times.paint);
        side.frame.push(times.frame);
      }
    }
    const chunk = firstChunk(site.dir);
    console.log(
      `first chunk ${chunk.files.join(' ')}: ${(chunk.raw / 1024).toFixed(0)} KB, ${(chunk.gzip / 1024).toFixed(0)} KB gzip`,
    );
    const line = (name: string, side: typeof blank) =>
      `${name}: drawn median ${median(side.drawn).toFixed(0)} ms (p90 ${p90(side.drawn).toFixed(0)}), ` +
      `first contentful paint ${median(side.paint).toFixed(0)} ms, marker's frame ${median(side.frame).toFixed(0)} ms`;
    console.log(`${ROUNDS} rounds`);
    console.log(line('blank page', blank));
    console.log(line('main page', ours));
    console.log(`after the blank page: ${(median(ours.drawn) - median(blank.drawn)).toFixed(0)} ms`);
    console.log(`ratio ${(median(blank.drawn) / median(ours.drawn)).toFixed(3)}`);
    // The goals as ratios, 1 or more when met: drawn within 400 ms of the blank page, and a
    // first chunk of at most 150 KB compressed.
    const gap = Math.max(1, median(ours.drawn) - median(blank.drawn));
    console.log(`gap ratio ${(DRAWN_WITHIN_MS / gap).toFixed(3)}`);
    console.log(`chunk ratio ${(FIRST_CHUNK_GZIP_KB / (chunk.gzip / 1024)).toFixed(3)}`);
    expect(ours.drawn.every(Number.isFinite)).toBe(true);
  } finally {
    await close();
    await backend.close();
    site.remove();
  }
});
