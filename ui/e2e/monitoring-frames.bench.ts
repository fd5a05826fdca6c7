import { writeFileSync } from 'node:fs';
import { loadavg } from 'node:os';
import { join } from 'node:path';
import { expect, inject, it } from 'vitest';
import { blankUrl, withBlankPage } from './blank-page';
import {
  FLOOR_GRAPHS_PAGE,
  FLOOR_PAGE,
  floorChartFiles,
  floorPageHtml,
  floorUrl,
  type FloorGraph,
  type FloorWindow,
} from './floor-page';
import { launchDevtoolsBrowser, type DevtoolsBrowser, type DevtoolsPage } from './devtools-browser';
import { startFakeBackend, type FakeBackend } from './fake-backend';
import { cpuShare, rendererCpu, threadCpu, threadShares } from './process-cpu';
import { monitoringCommands, unitsBatchText, type FeedTopic } from './unit-feed';
import { MONITORING_POINTS } from '../src/lib/catalogue';
import { POPOUT_LABEL_PREFIX, POPOUT_WINDOW_SIZE, popoutLabel } from '../src/lib/popout/popout-names';

const FRAME_SECONDS = Number(process.env.BENCH_FRAME_SECONDS ?? 60);
const HEAP_SECONDS = Number(process.env.BENCH_HEAP_SECONDS ?? 600);
const CPU_WITHIN = 1.5;
const sleep = (ms: number) => new Promise((resolve) => setTimeout(resolve, ms));
// Both pages settle this long before they are measured: the pop-outs have only just loaded
// and their scripts are still being compiled and optimised, which is not the steady load.
const SETTLE_SECONDS = Number(process.env.BENCH_SETTLE_SECONDS ?? 10);
// BENCH_THREADS=1 also prints every browser thread's share of a core over each measured window.
const THREADS = process.env.BENCH_THREADS === '1';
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

// The floor page shows the values our windows show: on the main page the two graphs'
// legends and the values tile, in each pop-out its widget's series. The floor graphs page
// also draws the graphs, each at the size of ours: the main page's two and one in each
// graph pop-out.
const topicsOf = (titles: string[]) => titles.map((t) => MONITORING_POINTS.find((p) => p.title === t)!.topic);
const GRAPH_TOPICS = { ga: topicsOf(graphTitles.slice(0, 5)), gb: topicsOf(graphTitles.slice(5, 10)) };
type PlotSize = { width: number; height: number };
function floorWindows(sizes?: Record<'main-ga' | 'main-gb' | 'ga' | 'gb', PlotSize>) {
  const graph = (topics: readonly string[], size: PlotSize): FloorGraph => ({ topics, ...size });
  const windows: Record<string, FloorWindow> = {
    main: { deviceId: UNITS[0], lines: [...topicsOf(graphTitles), ...topicsOf(graphTitles)] },
    ga: { deviceId: UNITS[0], lines: GRAPH_TOPICS.ga },
    gb: { deviceId: UNITS[0], lines: GRAPH_TOPICS.gb },
    db: { deviceId: UNITS[0], lines: topicsOf(graphTitles) },
  };
  if (!sizes) return windows;
  windows.main.graphs = [graph(GRAPH_TOPICS.ga, sizes['main-ga']), graph(GRAPH_TOPICS.gb, sizes['main-gb'])];
  windows.ga.graphs = [graph(GRAPH_TOPICS.ga, sizes.ga)];
  windows.gb.graphs = [graph(GRAPH_TOPICS.gb, sizes.gb)];
  return windows;
}
const POPOUTS = [
  { id: 'ga', type: 'graph' },
  { id: 'gb', type: 'graph' },
  { id: 'db', type: 'dashboard' },
];
const popoutOf = (id: string) => popoutLabel(POPOUTS.find((p) => p.id === id)!.type, id, UNITS[0]);

const percentile = (values: number[], p: number) => {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.floor((p / 100) * sorted.length))];
};

async function heapMb(page: DevtoolsPage) {
  await page.send('HeapProfiler.collectGarbage');
  const { usedSize } = await page.send<{ usedSize: number }>('Runtime.getHeapUsage');
  return usedSize / 1e6;
}

const collectFrames = (ms: number) =>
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
  });

const frameIntervals = (page: DevtoolsPage, seconds: number) =>
  page.evaluate<number[]>(`(${collectFrames.toString()})(${seconds * 1000})`);

/** Clicks the element `find` (an expression) gives once there is one. */
async function click(page: DevtoolsPage, find: string, what: string) {
  await page.waitFor(find, what);
  await page.evaluate(`(${find}).click()`);
}

/** The first element matching `selector` whose accessible name passes `test`. */
const named = (selector: string, test: string) =>
  `[...document.querySelectorAll(${JSON.stringify(selector)})].find((e) => ` +
  `(e.getAttribute('aria-label') ?? e.textContent ?? '').trim()${test})`;

/** The main page's frame intervals and the renderers' share of a core over the same time. */
async function measured(page: DevtoolsPage, seconds: number, name: string) {
  const before = rendererCpu();
  const threadsBefore = THREADS ? threadCpu() : new Map<string, number>();
  const started = performance.now();
  const frames = await frameIntervals(page, seconds);
  const elapsed = (performance.now() - started) / 1000;
  const cpu = cpuShare(before, rendererCpu(), elapsed);
  if (THREADS) console.log(`${name} threads:\n${threadShares(threadsBefore, threadCpu(), elapsed)}`);
  return { frames, p95: percentile(frames, 95), cpu };
}

const summary = (name: string, m: Awaited<ReturnType<typeof measured>>) =>
  `${name}: frames ${m.frames.length} over ${FRAME_SECONDS}s, p50 ${percentile(m.frames, 50).toFixed(1)} ms, ` +
  `p95 ${m.p95.toFixed(1)} ms, max ${Math.max(...m.frames).toFixed(1)} ms; renderer ${(m.cpu * 100).toFixed(1)} % of a core`;

/**
 * An anchor: a page from the same server with three pop-out windows of the pop-outs' size,
 * `mainUrl` in the measured window and `popoutUrls` in the pop-outs.
 */
async function anchorRun(browser: DevtoolsBrowser, name: string, mainUrl: string, popoutUrls: string[]) {
  const page = await browser.open(mainUrl);
  const { width, height } = POPOUT_WINDOW_SIZE;
  await page.evaluate(
    `void (window.popouts = ${JSON.stringify(popoutUrls)}.map((url, n) => ` +
      `window.open(url, 'anchor-' + n, 'popup,width=${width},height=${height}')))`,
  );
  await page.waitFor(
    `window.popouts.every((w) => w.document.readyState === 'complete')`,
    `the ${name}'s pop-outs`,
  );
  await page.send('Page.bringToFront');
  await sleep(SETTLE_SECONDS * 1000);
  const result = await measured(page, FRAME_SECONDS, name);
  await page.evaluate('window.popouts.forEach((w) => w.close())');
  await page.close();
  return result;
}

/** Our page on the first unit's Custom tab, with its three widgets popped out. */
async function openOurPage(browser: DevtoolsBrowser, backend: FakeBackend) {
  const page = await browser.open(backend.url);
  await click(page, named('button', ".startsWith('Site')"), 'the group');
  await click(page, named('button', ".startsWith('Unit 1')"), 'the unit');
  await click(page, named('[role="tab"]', ".includes('Monitoring')"), 'the Monitoring tab');
  await click(page, named('[role="tab"]', ".includes('Custom')"), 'the Custom tab');
  await page.waitFor(`document.querySelector('.widget-tile[data-widget-id="ga"] canvas')`, 'the graph');
  await sleep(3000);
  const before = backend.windows().length;
  for (const [n, { id }] of POPOUTS.entries()) {
    const tile = `.widget-tile[data-widget-id="${id}"] button[aria-label="Pop out widget"]`;
    await click(page, `document.querySelector('${tile}')`, `the pop-out button of ${id}`);
    // The pop-out is open once its page has connected.
    await expect.poll(() => backend.windows().length, { timeout: 15_000 }).toBe(before + n + 1);
  }
  await page.send('Page.bringToFront');
  return page;
}

/** The plot sizes of our page's graphs, in the main page and in the graph pop-outs. */
async function plotSizes(page: DevtoolsPage) {
  const size = (doc: string) =>
    `(() => { const e = ${doc}.querySelector('.graph-plot'); return { width: e.clientWidth, height: e.clientHeight }; })()`;
  const inTile = (id: string) => `document.querySelector('.widget-tile[data-widget-id="${id}"]')`;
  // A pop-out window is named by its label, so the main page finds it by that name. Its
  // page connects before it draws: the sizes are read once each graph has its chart.
  const inPopout = (id: string) => `window.open('', '${popoutOf(id)}').document`;
  for (const id of ['ga', 'gb'])
    await page.waitFor(`${inPopout(id)}.querySelector('.graph-plot canvas')`, `the chart of pop-out ${id}`);
  return {
    'main-ga': await page.evaluate<PlotSize>(size(inTile('ga'))),
    'main-gb': await page.evaluate<PlotSize>(size(inTile('gb'))),
    ga: await page.evaluate<PlotSize>(size(inPopout('ga'))),
    gb: await page.evaluate<PlotSize>(size(inPopout('gb'))),
  };
}

async function closeOurPage(page: DevtoolsPage, backend: FakeBackend) {
  await page.evaluate(
    `${JSON.stringify(POPOUTS.map((p) => popoutOf(p.id)))}.forEach((l) => window.open('', l).close())`,
  );
  await page.close();
  await expect.poll(() => backend.windows().length, { timeout: 15_000 }).toBe(0);
}

it('keeps the monitoring page smooth and its heap flat under load', async () => {
  const site = withBlankPage(inject('distDir'), {
    [FLOOR_PAGE]: floorPageHtml(floorWindows()),
    ...floorChartFiles(),
  });
  const backend = await startFakeBackend(site.dir, monitoringCommands(GROUPS));
  const browser = await launchDevtoolsBrowser();
  try {
    console.log(
      `load ${loadavg()
        .map((l) => l.toFixed(1))
        .join(' ')}`,
    );
    const blankPage = blankUrl(backend.url);
    const blank = await anchorRun(browser, 'blank page', blankPage, [blankPage, blankPage, blankPage]);

    // The back end sends one batch a tick (250 ms) with every unit's new values.
    const units = UNITS.map((deviceId, u) => ({ deviceId, topics: feeds[u] }));
    let n = 0;
    const stop = backend.every(250, 'device_data_batch', () => unitsBatchText(units, n, ++n));

    // A first visit of our page gives its graphs' sizes to the floor graphs page.
    const probe = await openOurPage(browser, backend);
    const sizes = await plotSizes(probe);
    await closeOurPage(probe, backend);
    writeFileSync(join(site.dir, FLOOR_GRAPHS_PAGE), floorPageHtml(floorWindows(sizes)));
    console.log(
      `graph plots: ${Object.entries(sizes)
        .map(([at, s]) => `${at} ${s.width} x ${s.height}`)
        .join(', ')}`,
    );

    const floorRun = (name: string, page: string) =>
      anchorRun(
        browser,
        name,
        floorUrl(backend.url, 'main', 'main', page),
        POPOUTS.map(({ id }) => floorUrl(backend.url, id, `${POPOUT_LABEL_PREFIX}floor-${id}`, page)),
      );
    const floor = await floorRun('floor page', FLOOR_PAGE);
    const floorGraphs = await floorRun('floor graphs page', FLOOR_GRAPHS_PAGE);

    const page = await openOurPage(browser, backend);
    await sleep(SETTLE_SECONDS * 1000);

    const ours = await measured(page, FRAME_SECONDS, 'monitoring page');
    console.log(summary('blank page', blank));
    console.log(summary('floor page', floor));
    console.log(summary('floor graphs page', floorGraphs));
    console.log(summary('monitoring page', ours));
    console.log(
      `load ${loadavg()
        .map((l) => l.toFixed(1))
        .join(' ')}`,
    );

    const first = await heapMb(page);
    await sleep(HEAP_SECONDS * 1000);
    const last = await heapMb(page);
    console.log(
      `heap ${first.toFixed(1)} MB -> ${last.toFixed(1)} MB over ${HEAP_SECONDS}s (${(((last - first) / first) * 100).toFixed(1)} %)`,
    );
    // The headline is the CPU goal as a ratio, 1 or more when met: at most 1.5 times the
    // blank page's renderer CPU.
    console.log(`ratio ${((CPU_WITHIN * blank.cpu) / ours.cpu).toFixed(3)}`);
    console.log(`cpu ratio ${(blank.cpu / ours.cpu).toFixed(3)}`);
    console.log(`frame ratio ${(blank.p95 / ours.p95).toFixed(3)}`);
    // Beside the least page that shows the same values: 1 or more when ours costs no more.
    // The headline's goal applied to that page tells whether any page can meet it here.
    console.log(`floor ratio ${(floor.cpu / ours.cpu).toFixed(3)}`);
    console.log(`floor page ratio ${((CPU_WITHIN * blank.cpu) / floor.cpu).toFixed(3)}`);
    // Beside the least page that also draws the same graphs by the same rule.
    console.log(`floor graphs ratio ${(floorGraphs.cpu / ours.cpu).toFixed(3)}`);
    console.log(`heap ratio ${(first / last).toFixed(3)}`);
    stop();
  } finally {
    await browser.close();
    await backend.close();
    site.remove();
  }
});
