import { mkdirSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import type { BrowserContext, Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { launchBrowser } from './browser';
import { realBackendAvailable, startRealBackend, type RealBackend } from './real-backend';
import { runAddress, startUnitPeers, unitGroups, type UnitPeers } from './unit-peers';

// The Notifications page against the console and a simulated unit on its broker: the
// unit's live alarm is listed for the unit and for its group, the page fetches the unit's
// alarm history over MQTT (no trend server answers for this unit) and the back
// end takes the day the unit published, and an alarm that clears is kept as history.

const SHOTS = join(process.env.CORVANE_E2E_OUT ?? join(tmpdir(), 'corvane-ui-e2e'), 'notifications');
const UNIT = runAddress(79, 1);
const LINK_MS = 60_000;
const ALARM = {
  id: 7,
  name: 'High Discharge Pressure',
  alarm_type: 'Alarm',
  level: 'Alarm',
  topic: 'note/i/hdp',
  timeRaised: 'Mon 2025-01-06 14:03:22 (EST)',
};

const utcDayKey = (ms: number) => {
  const d = new Date(ms);
  const pad = (n: number) => String(n).padStart(2, '0');
  return `${d.getUTCFullYear()}_${pad(d.getUTCMonth() + 1)}_${pad(d.getUTCDate())}`;
};

interface Status {
  completedDays?: number;
  totalDays?: number;
}

describe.skipIf(!realBackendAvailable())('notifications of a simulated unit through the console', () => {
  let peers: UnitPeers;
  let backend: RealBackend;
  let context: BrowserContext;
  let close: () => Promise<void>;
  let page: Page;
  const errors: string[] = [];

  beforeAll(async () => {
    mkdirSync(SHOTS, { recursive: true });
    peers = await startUnitPeers(UNIT, 'admin:admin-pw:2', { version: '1.3.0' });
    // Today's alarm log, as the unit keeps it for a request over MQTT.
    const record = {
      alarmEvent: 'Raised',
      alarmName: 'Filter Dirty',
      level: 'Warning',
      topic: 'note/i/filter',
      raisedAt: 'Mon 2025-01-06 09:00:00 (EST)',
    };
    await peers.units[0].ask(
      `retain sts/i/importExport/alarm/${utcDayKey(Date.now())} ${JSON.stringify(record)}`,
      /^ok/,
    );
    backend = await startRealBackend({ CORVANE_SETTINGS_FILE: peers.settingsFile });
    await backend.invoke('save_groups', { groupsData: unitGroups(peers) });
    ({ context, close } = await launchBrowser());
    page = await context.newPage();
    page.on('pageerror', (e) => errors.push(String(e)));
  }, 120_000);

  afterAll(async () => {
    await close?.();
    await backend?.close();
    await peers?.close();
  });

  it('lists the live alarm, imports the history over MQTT and keeps a clear as history', async () => {
    await page.goto(backend.url);
    await page.getByRole('status', { name: 'Starting' }).waitFor({ state: 'detached', timeout: 20_000 });
    await page.getByRole('button', { name: /^Plant Room/ }).click();
    const status = () =>
      page.locator('.device-row[data-device-id="unit-1"] .device-status-dot').getAttribute('aria-label');
    await expect.poll(status, { timeout: LINK_MS }).toMatch(/^Good/);

    // Retained, as a unit keeps its list: the side bar subscribes the list again every few
    // seconds and takes what the broker holds.
    peers.send(`retain note/i/active ${JSON.stringify([ALARM])}`);
    await page.getByRole('tab', { name: 'Notifications' }).click();
    await page.getByRole('heading', { name: 'Plant Room Notifications' }).waitFor({ timeout: 20_000 });
    await page.locator('.notification-group-header', { hasText: 'Plant Room' }).waitFor();
    await expect
      .poll(() => page.locator('.notification-row .notification-name').allTextContents(), { timeout: 20_000 })
      .toEqual([ALARM.name]);
    await page.screenshot({ path: join(SHOTS, 'group.png') });

    await page.getByRole('button', { name: /^Simulated unit 1/ }).click();
    await page.getByRole('tab', { name: 'Notifications' }).click();
    await page
      .getByRole('heading', { name: /Live & Historical Notifications$/ })
      .waitFor({ timeout: 20_000 });
    await expect
      .poll(() => page.locator('.notification-row .notification-name').allTextContents(), { timeout: 20_000 })
      .toEqual([ALARM.name]);
    // No trend server answers here: the page says so and asks the unit over MQTT.
    await page
      .getByText('Trend Server is unavailable; using legacy MQTT history.')
      .waitFor({ timeout: 20_000 });
    const handedOver = async () => {
      const list = (await backend.invoke('get_device_history_status', {
        deviceId: 'unit-1',
        kind: 'alarm',
      })) as Status[];
      return list.some((s) => (s.completedDays ?? 0) >= 1 && s.totalDays === 30);
    };
    await expect.poll(handedOver, { timeout: 20_000 }).toBe(true);

    // The unit clears the alarm while the page watches: it becomes history.
    peers.send('retain note/i/active []');
    await expect.poll(() => page.locator('.notification-row').count(), { timeout: 20_000 }).toBe(0);
    await page.getByRole('button', { name: /^Historical/ }).click();
    const row = page.locator('.notification-row', { hasText: ALARM.name });
    await row.waitFor({ timeout: 20_000 });
    expect(await row.locator('.notification-time').textContent()).toMatch(/^Set: .*Reset: /);
    await page.screenshot({ path: join(SHOTS, 'unit-historical.png') });
    expect(errors).toEqual([]);
  }, 120_000);
});
