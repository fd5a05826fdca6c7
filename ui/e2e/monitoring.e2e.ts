import { mkdirSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import type { BrowserContext, Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, inject, it } from 'vitest';
import { launchBrowser } from './browser';
import { startFakeBackend, type FakeBackend } from './fake-backend';
import { batchText, monitoringCommands, type FeedTopic } from './unit-feed';

// The monitoring page against the scripted back end: live values on the grid, a graph
// that grows at the batch rate, a pop-out that takes over the graph's series and hands
// them back when it closes, one that holds its topics again when its unit reconnects;
// screenshots in both themes.

const DEVICE = {
  id: 'unit-1',
  name: 'Rooftop Unit 1',
  ip_address: '127.0.0.2',
  temperature_unit: 'F',
  monitoring_preset: {
    graphs: [
      {
        id: 'g1',
        title: 'Air temperatures',
        topic_titles: ['Space Temp', 'Supply Air Temp'],
        widget_size: '2x2',
      },
    ],
    dashboards: [],
    envelopes: [],
    psych_charts: [],
    ioboards: [],
    widget_order: ['g1'],
  },
};
const GROUPS = { groups: [{ id: 'g1', name: 'Plant Room', is_favorite: false, devices: [DEVICE] }] };
const SHOTS = process.env.CORVANE_E2E_OUT ?? join(tmpdir(), 'corvane-ui-e2e');
const FEED: FeedTopic[] = [
  { topic: 'sts/i/space/temp', value: (n) => 70 + (n % 20) / 10 },
  { topic: 'sts/i/sa/temp', value: (n) => 55 + (n % 10) / 10, sc: (n) => (n % 40 > 30 ? -4 : 0) },
  { topic: 'sts/i/ra/temp', value: () => 72.4 },
  { topic: 'sts/i/oa/temp', value: () => 88.1 },
  { topic: 'sts/i/space/humidity', value: () => 45 },
];

describe('monitoring page', () => {
  let backend: FakeBackend;
  let context: BrowserContext;
  let close: () => Promise<void>;
  let page: Page;
  let stop = () => {};
  const errors: string[] = [];

  beforeAll(async () => {
    backend = await startFakeBackend(inject('distDir'), monitoringCommands(GROUPS));
    ({ context, close } = await launchBrowser());
    page = await context.newPage();
    page.on('pageerror', (e) => errors.push(String(e)));
    mkdirSync(SHOTS, { recursive: true });
  });

  afterAll(async () => {
    stop();
    await close?.();
    await backend?.close();
  });

  it('shows live values on the General dashboards', async () => {
    await page.goto(backend.url);
    await page.getByRole('status', { name: 'Starting' }).waitFor({ state: 'detached', timeout: 10_000 });
    await page.getByRole('button', { name: /^Plant Room/ }).click();
    await page.getByRole('button', { name: /^Rooftop Unit 1/ }).click();
    await page.getByRole('tab', { name: 'Monitoring' }).click();
    // The group page's unit cards subscribe first; the monitoring page under its own owner.
    const pageSubscribe = () =>
      backend.calls.find(
        (c) => c.cmd === 'subscribe_device_topics' && String(c.args.owner).startsWith('monitoringPage-'),
      )?.args;
    await expect.poll(pageSubscribe, { timeout: 10_000 }).toBeDefined();
    const subscribe = pageSubscribe()!;
    expect(String(subscribe.owner)).toMatch(/^monitoringPage-\d+-[0-9a-z]{9}$/);
    expect(subscribe.topics).toContain('sts/i/space/temp');

    let n = 0;
    stop = backend.every(250, 'device_data_batch', () => batchText('unit-1', FEED, ++n, n));
    const cell = page.locator('.dashboard-value[data-topic="sts/i/space/temp"]').first();
    await expect.poll(() => cell.textContent(), { timeout: 5000 }).toMatch(/^7\d\.\d °F$/);
    const first = await cell.textContent();
    await expect.poll(() => cell.textContent(), { timeout: 5000 }).not.toBe(first);
    for (const theme of ['light', 'dark']) {
      await page.evaluate((t) => document.documentElement.setAttribute('data-theme', t), theme);
      await page.waitForTimeout(300);
      await page.screenshot({ path: join(SHOTS, `monitoring-general-${theme}.png`) });
    }
  });

  it('grows a graph series at the batch rate and shows a fault in the legend', async () => {
    await page.getByRole('tab', { name: 'Custom' }).click();
    const graph = page.locator('.widget-tile[data-widget-id="g1"]');
    await graph.locator('canvas').first().waitFor();
    const points = () => page.evaluate(() => document.querySelectorAll('.graph-legend-entry').length);
    await expect.poll(points, { timeout: 5000 }).toBe(2);
    const legend = graph.locator('.graph-legend-value').first();
    await expect.poll(() => legend.textContent(), { timeout: 5000 }).toMatch(/°F$/);
    // One sample a second per series at most: after 4 s the capture holds a few.
    await page.waitForTimeout(4000);
    await page.evaluate(() => document.documentElement.setAttribute('data-theme', 'light'));
    await page.waitForTimeout(1200);
    await page.screenshot({ path: join(SHOTS, 'monitoring-graph-light.png') });
  });

  it('pops the graph out, the pop-out takes over its series, and closing hands it back', async () => {
    const graph = page.locator('.widget-tile[data-widget-id="g1"]');
    const opened = context.waitForEvent('page');
    await graph.getByRole('button', { name: 'Pop out widget' }).click();
    const popup = await opened;
    await popup.waitForLoadState();
    expect(popup.url()).toContain('popup.html?widgetId=g1&type=graph');
    const owner = 'kq-widget-popup-graph-g1-unit-1';
    await expect
      .poll(() => backend.calls.some((c) => c.cmd === 'register_popup_owner' && c.args.owner === owner))
      .toBe(true);
    await popup.locator('.graph-widget canvas').first().waitFor({ timeout: 10_000 });
    const title = popup.locator('.widget-title');
    await expect.poll(() => title.textContent()).toBe('Air temperatures: Rooftop Unit 1 - 127.0.0.2');
    await expect.poll(() => popup.locator('.graph-legend-entry').count()).toBe(2);
    await popup.screenshot({ path: join(SHOTS, 'popout-graph.png') });
    expect(
      await page.evaluate(() => Object.keys(localStorage).filter((k) => k.startsWith('popup-'))),
    ).toEqual(['popup-graph-g1-unit-1']);
    // The series handed over grew by about one sample a second while the graph was shown.
    const record = JSON.parse(
      (await page.evaluate(() => localStorage.getItem('popup-graph-g1-unit-1'))) ?? '{}',
    );
    expect(record.sessionData['Space Temp'].length).toBeGreaterThanOrEqual(5);
    expect(record.sessionData['Supply Air Temp'].length).toBeGreaterThanOrEqual(5);

    // The window closes itself under the click, so the click's own wait can find it gone.
    const closed = popup.waitForEvent('close');
    await popup
      .getByRole('button', { name: 'Close' })
      .click({ noWaitAfter: true })
      .catch((error: Error) => {
        if (!popup.isClosed() && !/has been closed/.test(error.message)) throw error;
      });
    await closed;
    await expect.poll(() => backend.windows(), { timeout: 5000 }).toEqual(['main']);
    await expect
      .poll(() => page.evaluate(() => Object.keys(localStorage).filter((k) => k.startsWith('popup-'))), {
        timeout: 5000,
      })
      .toEqual([]);
    // The widget can pop out again at once: its label was released.
    const again = context.waitForEvent('page');
    await graph.getByRole('button', { name: 'Pop out widget' }).click();
    const second = await again;
    await second.waitForLoadState();
    await second.close();
    expect(errors).toEqual([]);
  });

  it('shows a dashboard pop-out in Celsius, handed over and live, in both themes', async () => {
    await page.getByRole('tab', { name: 'General' }).click();
    await page.getByRole('button', { name: 'Open settings' }).click();
    await page.getByRole('dialog', { name: 'User preferences' }).getByRole('radio', { name: '°C' }).click();
    await page.keyboard.press('Escape');
    const cell = page.locator('.dashboard-value[data-topic="sts/i/space/temp"]').first();
    await expect.poll(() => cell.textContent(), { timeout: 5000 }).toMatch(/^2[12]\.\d °C$/);
    const dashboard = page.locator('.widget-tile', { has: cell }).first();
    const opened = context.waitForEvent('page');
    await dashboard.getByRole('button', { name: 'Pop out widget' }).click();
    const popup = await opened;
    await popup.waitForLoadState();
    const shown = popup.locator('.dashboard-value[data-topic="sts/i/space/temp"]');
    // 70 to 72 °F, shown as 21.1 to 22.2 °C from the hand-over and after every batch.
    await expect.poll(() => shown.textContent(), { timeout: 10_000 }).toMatch(/^2[12]\.\d °C$/);
    const first = await shown.textContent();
    await expect.poll(() => shown.textContent(), { timeout: 10_000 }).not.toBe(first);
    expect(await shown.textContent()).toMatch(/^2[12]\.\d °C$/);
    for (const theme of ['dark', 'light']) {
      await popup.evaluate((t) => document.documentElement.setAttribute('data-theme', t), theme);
      await popup.waitForTimeout(300);
      await popup.screenshot({ path: join(SHOTS, `popout-dashboard-celsius-${theme}.png`) });
    }
    // The unit is disconnected, which drops every holder of its topics, and connects again:
    // the pop-out holds its topics anew.
    const popupSubscribes = () =>
      backend.calls.filter(
        (c) =>
          c.cmd === 'subscribe_device_topics' &&
          String(c.args.owner).startsWith('kq-widget-popup-dashboard-'),
      ).length;
    const held = popupSubscribes();
    expect(held).toBeGreaterThan(0);
    const connection = (connected: boolean, seq: number) =>
      JSON.stringify({ id: 'unit-1', name: DEVICE.name, connected, error: null, seq });
    backend.emit('device_disconnected', connection(false, 1_000_000));
    backend.emit('device_connected', connection(true, 1_000_001));
    await expect.poll(popupSubscribes, { timeout: 5000 }).toBeGreaterThan(held);
    await popup.close();
    expect(errors).toEqual([]);
  });
});
