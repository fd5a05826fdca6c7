import { mkdirSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import type { BrowserContext, Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, inject, it } from 'vitest';
import { launchBrowser } from './browser';
import { mainPageCommands } from './main-page-commands';
import { startFakeBackend, type FakeBackend } from './fake-backend';

// The main page against the scripted back end: groups load, the unit connects, live
// values arrive in batches, a data error becomes a toast; screenshots in both themes.

const DEVICE = {
  id: 'd1',
  name: 'Rooftop Unit 1',
  ip_address: '127.0.0.2',
  username: 'operator',
  password: 'secret',
  temperature_unit: 'F',
};
const GROUPS = { groups: [{ id: 'g1', name: 'Plant Room', is_favorite: false, devices: [DEVICE] }] };
const SHOTS = process.env.CORVANE_E2E_OUT ?? join(tmpdir(), 'corvane-ui-e2e');

function update(topic: string, payload: unknown, revision: number) {
  return { topic, payload, revision, source: 'mqtt', live: true };
}

function batch(revision: number, spaceTemp: number) {
  return {
    critical: [],
    batches: [
      {
        deviceId: 'd1',
        updates: [
          update('sts/i/space/temp', { value: spaceTemp, sc: 0 }, revision),
          update('sts/i/sa/temp', '{"value": 55.5, "sc": 0}', revision),
          update('sts/i/oa/temp', '{"value": 90, "sc": -1}', revision),
        ],
      },
    ],
  };
}

/** A batch of the supply air alone, whose drawing shows that every batch before it was drawn. */
function supplyAir(revision: number, value: number) {
  return {
    critical: [],
    batches: [{ deviceId: 'd1', updates: [update('sts/i/sa/temp', { value, sc: 0 }, revision)] }],
  };
}

describe('main page', () => {
  let backend: FakeBackend;
  let context: BrowserContext;
  let close: () => Promise<void>;
  let page: Page;
  const consoleErrors: string[] = [];

  beforeAll(async () => {
    backend = await startFakeBackend(inject('distDir'), {
      ...mainPageCommands(GROUPS),
      // Once connected, the back end's poll of the connection states agrees.
      get_device_connection_states: { value: JSON.stringify([['d1', true]]) },
      connect_all_devices: (_args, b) => {
        setTimeout(
          () =>
            b.emit(
              'device_connected',
              JSON.stringify({ id: 'd1', name: DEVICE.name, connected: true, error: null, seq: 1 }),
            ),
          300,
        );
        return null;
      },
    });
    ({ context, close } = await launchBrowser());
    page = await context.newPage();
    page.on('console', (m) => m.type() === 'error' && consoleErrors.push(m.text()));
    mkdirSync(SHOTS, { recursive: true });
  });

  afterAll(async () => {
    await close?.();
    await backend?.close();
  });

  it('starts, loads the groups, connects and shows live values', async () => {
    await page.goto(backend.url);
    await backend.waitForCall('get_groups');
    expect(await backend.waitForCall('connect_all_devices')).toEqual({ broker: 'localhost', port: 8883 });

    // The first connection ends the splash.
    await page.getByRole('status', { name: 'Starting' }).waitFor({ state: 'detached', timeout: 20_000 });
    await page.getByRole('button', { name: /^Plant Room/ }).click();
    await page.getByRole('button', { name: /^Rooftop Unit 1/ }).click();
    await page.getByRole('tab', { name: 'Monitoring' }).click();
    await expect
      .poll(() =>
        backend.calls.some(
          (c) => c.cmd === 'subscribe_device_topics' && String(c.args.owner).startsWith('monitoringPage-'),
        ),
      )
      .toBe(true);

    let revision = 1;
    const stop = backend.every(250, 'device_data_batch', () => batch(++revision, 70 + revision / 10));
    const cell = page.locator('.dashboard-value[data-topic="sts/i/space/temp"]');
    await cell.waitFor();
    const first = await cell.textContent();
    await expect.poll(async () => cell.textContent()).not.toBe(first);
    stop();
    expect(await page.locator('.dashboard-value[data-topic="sts/i/oa/temp"]').textContent()).toBe('-- °F');
    const supply = page.locator('.dashboard-row[data-caption^="Supply Air Temp | SP"] .dashboard-value');
    expect(await supply.textContent()).toBe('55.5°F | --°F');

    // A stale revision does not overwrite the newer value. The page draws what arrived
    // once a second, so each step waits for a later batch to be drawn.
    backend.emit('device_data_batch', supplyAir(++revision, 56.5));
    await expect.poll(() => supply.textContent()).toBe('56.5°F | --°F');
    const shown = await cell.textContent();
    backend.emit('device_data_batch', batch(1, 10));
    backend.emit('device_data_batch', supplyAir(++revision, 55.5));
    await expect.poll(() => supply.textContent()).toBe('55.5°F | --°F');
    expect(await cell.textContent()).toBe(shown);
  });

  it('shows a data error of the unit as a toast', async () => {
    backend.emit('mqtt_data_error', {
      deviceId: 'd1',
      topic: 'sts/i/space/temp',
      error: 'Payload is not valid UTF-8',
    });
    const toast = page.getByRole('alert').filter({ hasText: 'Payload is not valid UTF-8' });
    await toast.waitFor({ timeout: 10_000 });
    await toast.click();
    await toast.waitFor({ state: 'detached', timeout: 10_000 });
  });

  it('switches to Celsius and between the themes from the settings panel', async () => {
    const theme = () => page.evaluate(() => document.documentElement.getAttribute('data-theme'));
    const settings = page.getByRole('button', { name: 'Open settings' });
    const panel = page.getByRole('dialog', { name: 'User preferences' });
    for (const [label, name] of [
      ['Dark', 'dark'],
      ['Light', 'light'],
    ]) {
      await settings.click();
      await panel.getByRole('radio', { name: label }).click();
      expect(await theme()).toBe(name);
      await page.keyboard.press('Escape');
      await panel.waitFor({ state: 'detached' });
      await page.screenshot({ path: join(SHOTS, `home-${name}.png`) });
    }
    await settings.click();
    await panel.getByRole('radio', { name: '°C' }).click();
    expect(
      await page
        .locator('.dashboard-row[data-caption^="Supply Air Temp | SP"] .dashboard-value')
        .textContent(),
    ).toBe('13.1°C | --°C');
    const stored = await page.evaluate(() => localStorage.getItem('corvane-user-preferences-v1'));
    expect(JSON.parse(stored ?? '{}')).toMatchObject({ theme: 'light', temperatureUnit: 'C' });
    expect(consoleErrors.filter((e) => !e.includes('not found'))).toEqual([]);
  });
});

describe('page start', () => {
  it('with no saved unit shows the splash without a spinner and then draws nothing', async () => {
    const backend = await startFakeBackend(inject('distDir'), mainPageCommands({ groups: [] }));
    const { context, close } = await launchBrowser();
    try {
      const page = await context.newPage();
      await page.goto(backend.url);
      await page.getByRole('status', { name: 'Starting' }).waitFor();
      // Once the splash has come in, nothing is awaited and nothing moves.
      const moving = () =>
        page.evaluate(() => document.getAnimations().filter((a) => a.playState === 'running').length);
      await expect.poll(moving, { timeout: 10_000 }).toBe(0);
      expect(await page.locator('.aurora-spinner').count()).toBe(0);
      const cdp = await context.newCDPSession(page);
      await cdp.send('Performance.enable');
      const work = async () => {
        const { metrics } = await cdp.send('Performance.getMetrics');
        return metrics.filter((m) => m.name === 'RecalcStyleCount' || m.name === 'LayoutCount');
      };
      const before = await work();
      await page.waitForTimeout(1000);
      expect(await work()).toEqual(before);
      expect(await page.getByRole('status', { name: 'Starting' }).count()).toBe(1);
    } finally {
      await close();
      await backend.close();
    }
  });

  it('draws the title bar and the splash before the back end has answered anything', async () => {
    let answer = () => {};
    const held = new Promise<void>((resolve) => (answer = resolve));
    const backend = await startFakeBackend(inject('distDir'), {
      ...mainPageCommands(GROUPS),
      get_otg_device_ip: async () => (await held, '127.0.0.9'),
      get_groups: async () => (await held, JSON.stringify(GROUPS)),
    });
    const { context, close } = await launchBrowser();
    try {
      const page = await context.newPage();
      await page.goto(backend.url);
      await page.locator('.app-header').waitFor();
      await page.getByRole('status', { name: 'Starting' }).waitFor();
      await backend.waitForCall('get_otg_device_ip');
      expect(await page.getByRole('button', { name: /^Plant Room/ }).count()).toBe(0);
      answer();
      await page.getByRole('button', { name: /^Plant Room/ }).waitFor();
    } finally {
      await close();
      await backend.close();
    }
  });
});
