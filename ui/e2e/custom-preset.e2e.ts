import { mkdirSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import type { BrowserContext, Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, inject, it } from 'vitest';
import { launchBrowser } from './browser';
import { startFakeBackend, type FakeBackend } from './fake-backend';
import { presetCommands, type StoredGroups } from './preset-store';
import { batchText, monitoringCommands, rawBatchText, type FeedTopic } from './unit-feed';

// The Custom tab against the scripted back end, whose groups file keeps a saved preset as
// the unit record does: widgets added on the page are saved as the unit's preset and come
// back after a reload; the psychrometric chart, envelope and I/O board on live values.

const PRESET = {
  dashboards: [
    {
      id: 'd1',
      title: 'Air',
      topic_titles: ['Space Temp'],
      widget_size: '1x2',
      rows: [
        { type: 'dual', title: 'Space Humidity | SP', topics: ['Space Humidity', 'Humidity SP'] },
        { type: 'single', topic: 'Space Temp' },
      ],
    },
  ],
  graphs: [],
  envelopes: [
    {
      id: 'e1',
      title: 'Envelope',
      circuit: 'A',
      topic_titles: null,
      widget_size: '1x1',
      envelopeName: 'Heating',
    },
  ],
  psych_charts: [],
  ioboards: [],
  widget_order: ['d1', 'e1'],
};
const DEVICE = {
  id: 'u1',
  name: 'Rooftop Unit 1',
  ip_address: '127.0.0.2',
  temperature_unit: 'F',
  monitoring_preset: PRESET,
};
const OTHER = {
  id: 'u2',
  name: 'Rooftop Unit 2',
  ip_address: '127.0.0.3',
  temperature_unit: 'F',
  monitoring_preset: null,
};
const GROUPS: StoredGroups = {
  groups: [{ id: 'g1', name: 'Plant Room', is_favorite: false, devices: [DEVICE, OTHER] }],
};
type SavedPreset = Record<string, Record<string, unknown>[]>;
const SHOTS = process.env.CORVANE_E2E_OUT ?? join(tmpdir(), 'corvane-ui-e2e');

const zone = (points: number[][]) => points;
const ENVELOPES = JSON.stringify([
  {
    name: 'Cooling',
    envelope: [
      [-20, 70],
      [50, 70],
      [55, 140],
      [-10, 140],
    ],
    envelopeRegions: {
      SpeedZone1: zone([
        [-20, 70],
        [50, 70],
        [55, 140],
        [-10, 140],
      ]),
    },
    speedLimits: { SpeedZone1: { min: 1800, max: 7200 } },
  },
  {
    name: 'Heating',
    envelope: [
      [-2500, 7000],
      [4000, 7000],
      [4500, 14500],
      [-1500, 14500],
    ],
    envelopeRegions: {
      SpeedZone1: zone([
        [-2500, 7000],
        [1000, 7000],
        [1000, 14500],
        [-1500, 14500],
      ]),
      SpeedZone2: zone([
        [1000, 7000],
        [4000, 7000],
        [4500, 14500],
        [1000, 14500],
      ]),
    },
    speedLimits: { SpeedZone1: { min: 1800, max: 4200 }, SpeedZone2: { min: 2600, max: 7000 } },
  },
]);
const BOARDS = JSON.stringify({
  powerComm: {
    '1': {
      BIN1: [
        { type: 'binary', name: 'Supply Fan Proof', statusTopic: 'sts/i/pc1/bin1' },
        { type: 'binary', name: 'Filter Switch', statusTopic: 'sts/i/pc1/bin1b' },
      ],
      BIN2: [{ type: 'binary', name: 'Smoke Detector', statusTopic: 'sts/i/pc1/bin2' }],
      AIN1: [
        {
          type: 'analog',
          name: 'Duct Static',
          voltageTopic: 'sts/i/pc1/ain1v',
          valueTopic: 'sts/i/pc1/ain1',
        },
      ],
    },
  },
  cooling: {
    '1': {
      VFD1: [{ type: 'singleValue', name: 'Compressor A1', valueTopic: 'sts/i/c1/vfd1', isVoltage: true }],
    },
  },
});
const FEED: FeedTopic[] = [
  { topic: 'sts/i/space/temp', value: () => 75 },
  { topic: 'sts/i/space/humidity', value: () => 50 },
  { topic: 'sts/i/oa/temp', value: () => 88.5 },
  { topic: 'sts/i/oa/humidity', value: () => 35 },
  { topic: 'sts/i/ra/temp', value: () => 72 },
  { topic: 'sts/i/ra/humidity', value: () => 45 },
  { topic: 'sts/i/sa/temp', value: () => 55 },
  { topic: 'sts/i/sa/humidity', value: () => 90 },
  { topic: 'sts/i/circuitA/s/saturTemp', value: (n) => 20 + (n % 8) },
  { topic: 'sts/i/circuitA/d/saturTemp', value: (n) => 100 + (n % 8) },
  { topic: 'sts/i/pc1/bin1', value: () => 1 },
  { topic: 'sts/i/pc1/bin1b', value: () => 0, sc: () => -16 },
  { topic: 'sts/i/pc1/ain1v', value: () => 2.45 },
  { topic: 'sts/i/pc1/ain1', value: () => 0.62 },
  { topic: 'sts/i/c1/vfd1', value: () => 7.1 },
];

describe('custom monitoring page', () => {
  let backend: FakeBackend;
  let context: BrowserContext;
  let close: () => Promise<void>;
  let page: Page;
  let stop = () => {};
  const errors: string[] = [];
  let n = 0;

  const savedPresets = () => backend.calls.filter((c) => c.cmd === 'save_monitoring_preset');
  const openCustomTab = async () => {
    await page.getByRole('status', { name: 'Starting' }).waitFor({ state: 'detached', timeout: 10_000 });
    await page.getByRole('button', { name: /^Plant Room/ }).click();
    await page.getByRole('button', { name: /^Rooftop Unit 1/ }).click();
    await page.getByRole('tab', { name: 'Monitoring' }).click();
    await page.getByRole('tab', { name: 'Custom' }).click();
  };
  const addWidget = async (kind: string, fill?: () => Promise<void>) => {
    const saves = savedPresets().length;
    await page.getByRole('button', { name: '+ Add Widget' }).click();
    const picker = page.getByRole('dialog', { name: 'Add a widget' });
    await picker.getByRole('button', { name: new RegExp(`^${kind}`) }).click();
    const dialog = page.getByRole('dialog', { name: `New ${kind}` });
    await fill?.();
    await dialog.getByRole('button', { name: 'Add Widget' }).click();
    await expect.poll(() => savedPresets().length).toBe(saves + 1);
    return savedPresets().at(-1)!.args.preset as SavedPreset;
  };

  beforeAll(async () => {
    backend = await startFakeBackend(inject('distDir'), {
      ...monitoringCommands(GROUPS),
      ...presetCommands(GROUPS),
    });
    ({ context, close } = await launchBrowser());
    await context.addInitScript(() => sessionStorage.setItem('device:u1:userRole', '2'));
    page = await context.newPage();
    page.on('pageerror', (e) => errors.push(String(e)));
    mkdirSync(SHOTS, { recursive: true });
  });

  afterAll(async () => {
    stop();
    await close?.();
    await backend?.close();
  });

  it('saves added widgets as the unit preset, keeping dashboard rows and the envelope profile', async () => {
    await page.goto(backend.url);
    await openCustomTab();
    await page.locator('.dashboard-row[data-caption^="Space Humidity | SP"]').waitFor();
    stop = backend.every(250, 'device_data_batch', () => batchText('u1', FEED, ++n, 2 * n));
    backend.emit(
      'device_data_batch',
      rawBatchText(
        'u1',
        { 'cfg/i/circuitA/envelope': ENVELOPES, 'Corvane/ioBoard/fullPointInfo': BOARDS },
        1,
      ),
    );

    const first = await addWidget('Psychrometric Chart');
    const chartId = first.psych_charts[0].id as string;
    expect(first.psych_charts).toEqual([{ id: chartId, title: 'Psychrometric Chart', sourceDeviceId: 'u1' }]);
    expect(first.dashboards[0].rows).toEqual(PRESET.dashboards[0].rows);
    expect(first.envelopes[0]).toMatchObject({ id: 'e1', circuit: 'A', envelopeName: 'Heating' });
    expect(first.widget_order).toEqual(['d1', 'e1', chartId]);
    const tile = page.locator(`.widget-tile[data-widget-id="${chartId}"]`);
    await tile.locator('canvas').first().waitFor();
    expect(await tile.getAttribute('class')).toContain('widget-tile--just-added');

    const second = await addWidget('I/O Board', async () => {
      await page.getByRole('combobox').selectOption({ label: 'Cooling Board 1' });
    });
    expect(second.ioboards[0]).toMatchObject({
      title: 'Cooling Board 1',
      board_type: 'cooling',
      board_number: '1',
    });
    // What the back end keeps of the second save is what the page shows from now on.
    const stored = GROUPS.groups[0].devices[0].monitoring_preset as SavedPreset;
    expect(stored.envelopes[0].envelopeName).toBe('Heating');
    expect(stored.dashboards[0].rows).toHaveLength(2);
  });

  it('draws the live samples of a graph just added, a sample a second of steady values too', async () => {
    // Steady values: each batch brings new samples, and the values shown stay as they were.
    stop();
    const steady = FEED.map((t) => ({ ...t, value: () => t.value(0) }));
    stop = backend.every(250, 'device_data_batch', () => batchText('u1', steady, ++n, 2 * n));
    const added = await addWidget('Graph', async () => {
      const dialog = page.getByRole('dialog', { name: 'New Graph' });
      for (const title of ['Space Temp', 'Supply Air Temp']) {
        await dialog.getByLabel('Search data points').fill(title);
        await dialog.getByRole('checkbox', { name: title, exact: true }).check();
      }
    });
    const graphId = added.graphs[0].id as string;
    const tile = page.locator(`.widget-tile[data-widget-id="${graphId}"]`);
    await tile.locator('canvas').first().waitFor();
    // Each series' own colour is on the plot (the light and the dark theme's Space Temp).
    const drawn = () =>
      tile.locator('.graph-plot canvas').evaluateAll((canvases) => {
        const near = (rgb: number[], hex: string) =>
          [1, 3, 5].every((at, i) => Math.abs(parseInt(hex.slice(at, at + 2), 16) - rgb[i]) < 24);
        const found = { space: false, supply: false };
        for (const canvas of canvases as HTMLCanvasElement[]) {
          const { data } = canvas.getContext('2d')!.getImageData(0, 0, canvas.width, canvas.height);
          for (let i = 0; i < data.length; i += 4) {
            const rgb = [data[i], data[i + 1], data[i + 2]];
            if (data[i + 3] < 200) continue;
            if (near(rgb, '#005CB9') || near(rgb, '#337DC7')) found.space = true;
            if (near(rgb, '#F05523')) found.supply = true;
          }
        }
        return found;
      });
    await expect.poll(drawn, { timeout: 5000, interval: 250 }).toEqual({ space: true, supply: true });
    await expect.poll(() => tile.locator('.graph-loading').count(), { timeout: 5000, interval: 250 }).toBe(0);
    await tile.screenshot({ path: join(SHOTS, 'custom-graph-added.png') });

    // About one sample a second per series: what the graph hands over to a pop-out.
    await page.waitForTimeout(4000);
    const opened = context.waitForEvent('page');
    await tile.getByRole('button', { name: 'Pop out widget' }).click();
    const popup = await opened;
    const record = JSON.parse(
      (await page.evaluate((key) => localStorage.getItem(key), `popup-graph-${graphId}-u1`)) ?? '{}',
    ) as { sessionData?: Record<string, unknown[]> };
    await popup.close();
    expect(record.sessionData?.['Space Temp']?.length).toBeGreaterThanOrEqual(3);
    expect(record.sessionData?.['Supply Air Temp']?.length).toBeGreaterThanOrEqual(3);
    stop();
    stop = backend.every(250, 'device_data_batch', () => batchText('u1', FEED, ++n, 2 * n));
  });

  it("keeps a graph's values right when the user switches to °C and back", async () => {
    const graphId = (GROUPS.groups[0].devices[0].monitoring_preset as SavedPreset).graphs[0].id as string;
    const legend = page.locator(`.widget-tile[data-widget-id="${graphId}"] .graph-legend`);
    const unit = async (symbol: string) => {
      await page.getByRole('button', { name: 'Open settings' }).click();
      await page
        .getByRole('dialog', { name: 'User preferences' })
        .getByRole('radio', { name: symbol })
        .click();
      await page.keyboard.press('Escape');
    };
    await unit('°C');
    await expect.poll(() => legend.textContent()).toBe('Space Temp:23.9 °CSupply Air Temp:12.8 °C');
    await unit('°F');
    await expect.poll(() => legend.textContent()).toBe('Space Temp:75.0 °FSupply Air Temp:55.0 °F');
  });

  it('shows the saved widgets again after a reload, on live values', async () => {
    await page.reload();
    await openCustomTab();
    await page.locator('.dashboard-row[data-caption^="Space Humidity | SP"]').waitFor();
    backend.emit(
      'device_data_batch',
      rawBatchText(
        'u1',
        { 'cfg/i/circuitA/envelope': ENVELOPES, 'Corvane/ioBoard/fullPointInfo': BOARDS },
        10_000,
      ),
    );
    const stored = GROUPS.groups[0].devices[0].monitoring_preset as SavedPreset;
    const chart = page.locator(`.widget-tile[data-widget-id="${stored.psych_charts[0].id}"]`);
    await chart.locator('canvas').first().waitFor();
    await expect
      .poll(() => chart.locator('.psych-chart-readout-row').first().textContent(), { timeout: 5000 })
      .toContain('75.0°F  |  50.0%  |  0.009 lb/lb');
    // The legend names the curves, not the unlabelled relative-humidity lines.
    const legend = await chart
      .locator('.u-legend .u-series')
      .evaluateAll((rows) =>
        rows.filter((r) => (r as HTMLElement).style.display !== 'none').map((r) => r.textContent?.trim()),
      );
    expect(legend.slice(0, 2)).toEqual(['Saturation (100% RH)', 'Wet Bulb 30°F']);
    expect(legend).toHaveLength(1 + 6 + 9 + 5 + 4 + 1);
    const envelope = page.locator('.widget-tile[data-widget-id="e1"]');
    await expect
      .poll(() => envelope.locator('.envelope-readout').textContent(), { timeout: 5000 })
      .toMatch(/Evap Temp: 2\d°F/);
    expect(await envelope.locator('.widget-title').textContent()).toBe('Envelope (Circuit A)');
    const board = page.locator('.widget-tile[data-type="ioboard"]');
    await expect.poll(() => board.locator('td.status-on').count(), { timeout: 5000 }).toBeGreaterThan(0);
    expect(await board.locator('tbody tr').first().textContent()).toContain('Compressor A1');
    // The grid is laid out at its container's width, though its widgets came after it.
    const overflow = await page.evaluate(() => {
      const grid = document.querySelector('.monitoring-grid')!.getBoundingClientRect();
      return [...document.querySelectorAll('.widget-tile')].map(
        (t) => t.getBoundingClientRect().right - grid.right,
      );
    });
    expect(Math.max(...overflow)).toBeLessThanOrEqual(0);
    await page.evaluate(() => document.documentElement.setAttribute('data-theme', 'light'));
    await page.waitForTimeout(400);
    await chart.screenshot({ path: join(SHOTS, 'psych-chart-light.png') });
    await envelope.screenshot({ path: join(SHOTS, 'envelope-light.png') });
    await page.screenshot({ path: join(SHOTS, 'custom-page-light.png') });
  });

  it('lays out the unit boards on the I/O Boards tab', async () => {
    await page.getByRole('tab', { name: 'I/O Boards' }).click();
    const board = page.locator('.widget-tile[data-widget-id="ioboard-powerComm-1"]');
    await expect.poll(() => board.locator('td.status-error').count(), { timeout: 5000 }).toBe(1);
    expect(await board.locator('tbody tr').count()).toBe(4);
    await board.locator('td.status-error').click();
    await page.locator('.error-tooltip-portal').waitFor();
    expect(await page.locator('.error-tooltip-portal').textContent()).toContain(
      'Poll to read data has failed',
    );
    await page.screenshot({ path: join(SHOTS, 'io-boards-light.png') });
    await page.evaluate(() => document.documentElement.setAttribute('data-theme', 'dark'));
    await page.waitForTimeout(300);
    await board.screenshot({ path: join(SHOTS, 'io-board-dark.png') });
    expect(errors).toEqual([]);
  });
});
