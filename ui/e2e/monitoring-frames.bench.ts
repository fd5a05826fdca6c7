import type { CDPSession, Page } from 'playwright-core';
import { expect, inject, it } from 'vitest';
import { launchBrowser } from './browser';
import { startFakeBackend } from './fake-backend';
import { batchText, monitoringCommands, type FeedTopic } from './unit-feed';
import { MONITORING_POINTS } from '../src/lib/catalogue';

const FRAME_SECONDS = Number(process.env.BENCH_FRAME_SECONDS ?? 60);
const HEAP_SECONDS = Number(process.env.BENCH_HEAP_SECONDS ?? 600);
const UNITS = ['unit-1', 'unit-2', 'unit-3'];
const TOPICS_PER_UNIT = [167, 167, 166];

// Ten graph series on the main page: two graphs of five points.
const floats = MONITORING_POINTS.filter((p) => p.valueType === 'float' && p.topic.startsWith('sts/i/'));
const graphTitles = [...new Set(floats.map((p) => p.title))].slice(0, 10);
const feeds: FeedTopic[][] = UNITS.map((_, u) => {
  const topics = [...new Set(MONITORING_POINTS.map((p) => p.topic))].slice(0, TOPICS_PER_UNIT[u]);
  return topics.map((topic, k) => ({ topic, value: (n: number) => 50 + ((n + k) % 40) / 4 }));
});
const device = (id: string, n: number) => ({
  id,
  name: `Unit ${n + 1}`,
  ip_address: `127.0.0.${n + 2}`,
  monitoring_preset: {
    graphs: [
      { id: 'ga', title: 'Graph A', topic_titles: graphTitles.slice(0, 5), widget_size: '2x1' },
      { id: 'gb', title: 'Graph B', topic_titles: graphTitles.slice(5, 10), widget_size: '2x1' },
    ],
    dashboards: [{ id: 'db', title: 'Values', topic_titles: graphTitles, widget_size: '1x1' }],
    widget_order: ['ga', 'gb', 'db'],
  },
});
const GROUPS = { groups: [{ id: 'g', name: 'Site', devices: UNITS.map(device) }] };

const percentile = (values: number[], p: number) => {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.floor((p / 100) * sorted.length))];
};

async function heapMb(cdp: CDPSession) {
  await cdp.send('HeapProfiler.collectGarbage');
  const { metrics } = await cdp.send('Performance.getMetrics');
  return (metrics.find((m) => m.name === 'JSHeapUsedSize')?.value ?? 0) / 1e6;
}

async function frameIntervals(page: Page, seconds: number): Promise<number[]> {
  return page.evaluate(
    (ms) =>
      new Promise<number[]>((resolve) => {
        const out: number[] = [];
        let last = performance.now();
        const end = last + ms;
        const step = (t: number) => {
          out.push(t - last);
          last = t;
          if (t < end) requestAnimationFrame(step);
          else resolve(out);
        };
        requestAnimationFrame(step);
      }),
    seconds * 1000,
  );
}

it('keeps the monitoring page smooth and its heap flat under load', async () => {
  const backend = await startFakeBackend(inject('distDir'), monitoringCommands(GROUPS));
  const { context, close } = await launchBrowser();
  try {
    const page = await context.newPage();
    const cdp = await context.newCDPSession(page);
    await cdp.send('Performance.enable');
    await page.goto(backend.url);
    let n = 0;
    const stops = UNITS.map((id, u) =>
      backend.every(250, 'device_data_batch', () => batchText(id, feeds[u], n, ++n)),
    );
    await page.getByRole('button', { name: /^Site/ }).click();
    await page.getByRole('button', { name: /^Unit 1/ }).click();
    await page.getByRole('tab', { name: 'Monitoring' }).click();
    await page.getByRole('tab', { name: 'Custom' }).click();
    await page.locator('.widget-tile[data-widget-id="ga"] canvas').first().waitFor();
    await page.waitForTimeout(3000);
    for (const id of ['ga', 'gb', 'db']) {
      const opened = context.waitForEvent('page');
      await page
        .locator(`.widget-tile[data-widget-id="${id}"]`)
        .getByRole('button', { name: 'Pop out widget' })
        .click();
      await (await opened).waitForLoadState();
    }
    await page.bringToFront();
    expect(backend.windows()).toHaveLength(4);

    const frames = await frameIntervals(page, FRAME_SECONDS);
    const p95 = percentile(frames, 95);
    console.log(
      `frames ${frames.length} over ${FRAME_SECONDS}s: p50 ${percentile(frames, 50).toFixed(1)} ms, p95 ${p95.toFixed(1)} ms, max ${Math.max(...frames).toFixed(1)} ms`,
    );

    const first = await heapMb(cdp);
    await page.waitForTimeout(HEAP_SECONDS * 1000);
    const last = await heapMb(cdp);
    console.log(
      `heap ${first.toFixed(1)} MB -> ${last.toFixed(1)} MB over ${HEAP_SECONDS}s (${(((last - first) / first) * 100).toFixed(1)} %)`,
    );
    console.log(`ratio ${(16.7 / p95).toFixed(3)}`);
    console.log(`heap ratio ${(first / last).toFixed(3)}`);
    stops.forEach((stop) => stop());
  } finally {
    await close();
    await backend.close();
  }
});
