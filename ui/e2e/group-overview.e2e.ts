import { mkdirSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import type { BrowserContext, Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, inject, it } from 'vitest';
import { launchBrowser } from './browser';
import { startFakeBackend, type FakeBackend } from './fake-backend';
import { batchText, monitoringCommands, rawBatchText, type FeedTopic } from './unit-feed';

// The group page against the scripted back end: one card per unit with its state, a card
// that opens its unit's monitoring page, and the cards that cannot.

const unit = (id: string, name: string, ip: string) => ({ id, name, ip_address: ip, temperature_unit: 'F' });
const SIGNED_IN = unit('u1', 'Rooftop Unit 1', '127.0.0.2');
const NO_ROLE = unit('u2', 'Rooftop Unit 2', '127.0.0.3');
const OFFLINE = unit('u3', 'Rooftop Unit 3', '127.0.0.4');
const GROUPS = {
  groups: [{ id: 'g1', name: 'Plant Room', is_favorite: false, devices: [SIGNED_IN, NO_ROLE, OFFLINE] }],
};
const SHOTS = process.env.CORVANE_E2E_OUT ?? join(tmpdir(), 'corvane-ui-e2e');
const CARD_FEED: FeedTopic[] = [
  { topic: 'sts/i/space/temp', value: () => 72.44 },
  { topic: 'sts/i/space/humidity', value: () => 46.2 },
  { topic: 'sts/i/currentControlSetpoint/heating', value: () => 68.2 },
  { topic: 'sts/i/currentControlSetpoint/cooling', value: () => 74.6 },
];

describe('group overview', () => {
  let backend: FakeBackend;
  let context: BrowserContext;
  let close: () => Promise<void>;
  let page: Page;
  const errors: string[] = [];

  beforeAll(async () => {
    const commands = monitoringCommands(GROUPS);
    backend = await startFakeBackend(inject('distDir'), {
      ...commands,
      get_device_connection_states: {
        value: JSON.stringify([
          ['u1', true],
          ['u2', true],
        ]),
      },
      connect_all_devices: (_args, b) => {
        setTimeout(
          () =>
            [SIGNED_IN, NO_ROLE].forEach((d, n) =>
              b.emit(
                'device_connected',
                JSON.stringify({ id: d.id, name: d.name, connected: true, error: null, seq: n + 1 }),
              ),
            ),
          200,
        );
        return null;
      },
      get_topic_values: { value: [] },
      // Only the unit signed in this session has a role; the other has none to find.
      get_corvane_auth_role: { value: null },
    });
    ({ context, close } = await launchBrowser());
    // The unit the operator signed in to this session.
    await context.addInitScript(() => sessionStorage.setItem('device:u1:userRole', '2'));
    page = await context.newPage();
    page.on('pageerror', (e) => errors.push(String(e)));
    mkdirSync(SHOTS, { recursive: true });
  });

  afterAll(async () => {
    await close?.();
    await backend?.close();
  });

  it('shows one card per unit with its state', async () => {
    await page.goto(backend.url);
    await page.getByRole('status', { name: 'Starting' }).waitFor({ state: 'detached', timeout: 10_000 });
    await page.getByRole('button', { name: /^Plant Room/ }).click();
    await page.getByRole('heading', { name: 'Plant Room Monitoring' }).waitFor();
    await expect
      .poll(() =>
        backend.calls.some((c) => c.cmd === 'subscribe_device_topics' && c.args.owner === 'deviceWidget'),
      )
      .toBe(true);
    const subscribe = backend.calls.find(
      (c) => c.cmd === 'subscribe_device_topics' && c.args.owner === 'deviceWidget',
    )!.args;
    expect(subscribe.topics).toEqual(
      expect.arrayContaining(['sts/i/space/temp', 'cfg/i/unoccTempControlEnable']),
    );

    backend.emit(
      'device_data_batch',
      rawBatchText(
        'u1',
        {
          'cfg/i/mainSequence': 'SpaceControlDemandSZVAV',
          'sts/i/occupiedStatusString': '{"value":"Occupied","sc":0}',
          'sts/i/oldStyle/unitMode': '{"value":"cooling","sc":0}',
          'sts/i/heatSuite/heatSources': '{"heatSources":["Gas 1"]}',
        },
        1,
      ),
    );
    let n = 1;
    const stop = backend.every(250, 'device_data_batch', () => batchText('u1', CARD_FEED, ++n, n));
    const cards = page.locator('.widget-card');
    await expect.poll(() => cards.count()).toBe(3);
    const card = (id: string) => page.locator(`.widget-card[data-device-id="${id}"]`);
    await expect
      .poll(() => card('u1').locator('.device-card-value').textContent(), { timeout: 5000 })
      .toBe('72.4°F');
    stop();
    const footer = await card('u1').locator('.device-card-footer').textContent();
    expect(footer).toContain('46.2%');
    expect(footer).toContain('6875');
    expect(footer).toContain('Cooling');
    expect(await card('u1').locator('.device-status-pill').textContent()).toBe('Occ');
    expect(await card('u1').getAttribute('title')).toBeNull();
    expect(await card('u2').getAttribute('title')).toBe('Sign in required');
    expect(await card('u2').locator('.device-widget-clickable').count()).toBe(0);
    expect(await card('u3').getAttribute('title')).toBe('Device not connected');
    expect(await card('u3').textContent()).toContain('Device Not Connected');
    expect(await card('u3').evaluate((e) => getComputedStyle(e).opacity)).toBe('0.5');
    for (const theme of ['light', 'dark']) {
      await page.evaluate((t) => document.documentElement.setAttribute('data-theme', t), theme);
      await page.waitForTimeout(200);
      await page.screenshot({ path: join(SHOTS, `group-overview-${theme}.png`) });
    }
  });

  it('opens the monitoring page of a card that can be selected', async () => {
    await page.getByRole('button', { name: 'Open Rooftop Unit 1' }).click();
    await page.locator('section[aria-label="Monitoring"]').waitFor();
    expect(await page.getByRole('tab', { name: 'Monitoring', selected: true }).count()).toBe(1);
    await expect
      .poll(() =>
        backend.calls.some(
          (c) =>
            c.cmd === 'subscribe_device_topics' &&
            c.args.deviceId === 'u1' &&
            String(c.args.owner).startsWith('monitoringPage-'),
        ),
      )
      .toBe(true);
    expect(errors).toEqual([]);
  });
});
