// The second anchor of the monitoring benchmark: the least page that shows live values.
// It holds its topics over the bridge's socket like any page, and on each batch writes the
// new values of its unit into lines of text, with no framework, style or chart. What it
// costs beside the blank page is what any page costs that shows these values at the
// feed's rate in as many windows. Given graphs, it also draws them with the charting
// library our graphs use, at their sizes and by their rule: a series gains a point a
// second, and a graph following the last hour is drawn again once that hour has moved by
// one of its pixels.

import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { pageHtml } from './blank-page';

export const FLOOR_PAGE = 'floor.html';
export const FLOOR_GRAPHS_PAGE = 'floor-graphs.html';
const CHART_SCRIPT = 'floor-chart.js';
const CHART_STYLE = 'floor-chart.css';

/** One graph of a floor window: the topics of its series, at the size of its plot. */
export interface FloorGraph {
  topics: readonly string[];
  width: number;
  height: number;
}

/** The topics one window of the floor page shows, under the name its address gives. */
export interface FloorWindow {
  deviceId: string;
  /** Each topic shown, once per line: a topic shown twice (a legend and a tile) is listed twice. */
  lines: readonly string[];
  graphs?: readonly FloorGraph[];
}

// Runs in the page, given the windows' table in the page's text.
function showLiveValues(windows: Record<string, FloorWindow>) {
  const query = new URLSearchParams(location.search);
  const label = query.get('label') ?? 'main';
  const { deviceId, lines, graphs = [] } = windows[query.get('window') ?? 'main'];
  const shown = new Map<string, HTMLElement[]>();
  const latest = new Map<string, number>();
  for (const topic of lines) {
    const line = document.body.appendChild(document.createElement('div'));
    line.textContent = topic;
    shown.set(topic, [...(shown.get(topic) ?? []), line]);
  }
  const HOUR_MS = 3_600_000;
  const SAMPLE_MS = 1000;
  // The page's script tag loads the library before this one runs.
  const Chart = (window as unknown as { uPlot: typeof import('uplot') }).uPlot;
  const charts = graphs.map(({ topics, width, height }) => {
    const data: number[][] = [[], ...topics.map(() => [])];
    const plot = new Chart(
      {
        width,
        height,
        ms: 1,
        legend: { show: false },
        scales: { x: { time: true, auto: false }, y: { auto: false } },
        series: [{}, ...topics.map(() => ({ stroke: '#005CB9', width: 2 }))],
      },
      data as unknown as import('uplot').AlignedData,
      document.body.appendChild(document.createElement('div')),
    );
    return { topics, data, plot, sampledAt: 0, drawnAt: 0 };
  });
  const drawGraphs = (now: number) => {
    for (const chart of charts) {
      const { data, plot, topics } = chart;
      if (now - chart.sampledAt < SAMPLE_MS) continue;
      chart.sampledAt = now;
      data[0].push(now);
      topics.forEach((topic, n) => data[n + 1].push(latest.get(topic) ?? NaN));
      let old = 0;
      while (data[0][old] < now - HOUR_MS) old++;
      if (old > 0) for (const column of data) column.splice(0, old);
      if (now - chart.drawnAt < HOUR_MS / plot.bbox.width) continue;
      chart.drawnAt = now;
      let min = Infinity;
      let max = -Infinity;
      for (const column of data.slice(1))
        for (const value of column) {
          if (value < min) min = value;
          if (value > max) max = value;
        }
      plot.batch(() => {
        plot.setData(data as unknown as import('uplot').AlignedData, false);
        plot.setScale('x', { min: now - HOUR_MS, max: now });
        plot.setScale('y', { min: Math.min(0, min), max: Math.max(0, max) });
      });
    }
  };
  const params = new URLSearchParams({ label, token: query.get('token') ?? '' });
  const socket = new WebSocket(`ws://${location.host}/ipc?${params.toString()}`);
  socket.onopen = () =>
    socket.send(
      JSON.stringify({
        id: 1,
        cmd: 'subscribe_device_topics',
        args: { deviceId, topics: [...shown.keys()], owner: label },
      }),
    );
  socket.onmessage = ({ data }) => {
    const message = JSON.parse(String(data)) as { event?: string; payload?: string };
    if (message.event !== 'device_data_batch' || typeof message.payload !== 'string') return;
    const { batches } = JSON.parse(message.payload) as {
      batches: { deviceId: string; updates: { topic: string; payload: string }[] }[];
    };
    for (const batch of batches) {
      if (batch.deviceId !== deviceId) continue;
      for (const update of batch.updates) {
        const value = (JSON.parse(update.payload) as { value: unknown }).value;
        if (charts.length > 0) latest.set(update.topic, Number(value));
        for (const line of shown.get(update.topic) ?? [])
          line.textContent = `${update.topic}: ${String(value)}`;
      }
    }
    if (charts.length > 0) drawGraphs(Date.now());
  };
}

/**
 * The floor page's text: one page for every window, each window chosen by `?window=`.
 * Windows with graphs load the charting library from the files `floorChartFiles` gives.
 */
export function floorPageHtml(windows: Record<string, FloorWindow>) {
  const chart = Object.values(windows).some((w) => (w.graphs?.length ?? 0) > 0)
    ? `    <link rel="stylesheet" href="/${CHART_STYLE}" />\n    <script src="/${CHART_SCRIPT}"></script>\n`
    : '';
  return pageHtml(
    'Floor',
    `${chart}    <script>\n      (${showLiveValues.toString()})(${JSON.stringify(windows)});\n    </script>`,
  );
}

/** The charting library's script and style sheet, as files of the site (name → text). */
export function floorChartFiles(): Record<string, string> {
  const resolve = createRequire(import.meta.url).resolve;
  return {
    [CHART_SCRIPT]: readFileSync(resolve('uplot/dist/uPlot.iife.min.js'), 'utf8'),
    [CHART_STYLE]: readFileSync(resolve('uplot/dist/uPlot.min.css'), 'utf8'),
  };
}

/** The address of one window of the floor page `page` on the server whose page is at `pageUrl`. */
export function floorUrl(pageUrl: string, window: string, label: string, page = FLOOR_PAGE) {
  const token = new URL(pageUrl).searchParams.get('token') ?? '';
  const query = new URLSearchParams({ token, label, window });
  return new URL(`/${page}?${query.toString()}`, pageUrl).href;
}
