import { mkdirSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import type { BrowserContext, Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { launchBrowser } from './browser';
import { realBackendAvailable, startRealBackend, type RealBackend } from './real-backend';
import { runAddress, startUnitPeers, unitGroups, type UnitPeers } from './unit-peers';

// The Schedule tab against the console itself and a simulated unit on its own broker:
// the unit's retained schedule is shown, an edited day reaches the unit as a change
// record of the whole schedule, and the unit's clock is shown.

const SHOTS = join(process.env.CORVANE_E2E_OUT ?? join(tmpdir(), 'corvane-ui-e2e'), 'schedule');
const UNIT = runAddress(76, 1);
const SCHEDULE = {
  DateRange: { Start: '2023/1/1', End: '2074/12/31' },
  WeeklySchedule: {
    MondaySchedule: {
      TimePeriods: [
        { TimeStart: '00:00', Value: 0 },
        { TimeStart: '08:00', Value: 1 },
        { TimeStart: '17:00', Value: 0 },
      ],
    },
  },
  Exceptions: [
    { CalendarEntry: { Date: '2099/12/25' }, Priorty: 1, TimePeriods: [{ TimeStart: '00:00', Value: 0 }] },
  ],
  OutputTo: [{ Alias: 'ScheduleOccupied', Property: 'PresentValue' }],
};

describe.skipIf(!realBackendAvailable())('the schedule of a simulated unit through the console', () => {
  let peers: UnitPeers;
  let backend: RealBackend;
  let context: BrowserContext;
  let close: () => Promise<void>;
  let page: Page;
  const errors: string[] = [];

  beforeAll(async () => {
    mkdirSync(SHOTS, { recursive: true });
    peers = await startUnitPeers(UNIT, 'admin:admin-pw:2', { version: '1.3.0', record: true, rate: 1 });
    await peers.units[0].ask(`retain sch/2 ${JSON.stringify(SCHEDULE)}`, /^ok/);
    await peers.units[0].ask('retain Corvane/clock/current Wed Dec 16 09:15:00 EST 2026', /^ok/);
    await peers.units[0].ask('retain ui/dateTime/set manual', /^ok/);
    backend = await startRealBackend({
      CORVANE_SETTINGS_FILE: peers.settingsFile,
      CORVANE_OTG_DEVICE_ADDRESS: runAddress(76, 254),
    });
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

  it('shows the unit schedule and writes an edited day back as a change record', async () => {
    await page.goto(backend.url);
    await page.getByRole('status', { name: 'Starting' }).waitFor({ state: 'detached', timeout: 20_000 });
    await page.getByRole('button', { name: /^Plant Room/ }).click();
    await page.getByRole('button', { name: /^Simulated unit 1/ }).click();
    await page.getByRole('tab', { name: 'Schedule' }).click({ timeout: 60_000 });
    await page.getByRole('heading', { name: 'Weekly Schedule' }).waitFor({ timeout: 20_000 });
    const monday = page.locator('.schedule-row', { hasText: 'Monday' });
    await expect.poll(() => monday.textContent(), { timeout: 10_000 }).toContain('8:00 AM - 5:00 PM');
    await expect.poll(() => page.getByRole('button', { name: 'Holidays (1)' }).count()).toBe(1);
    await expect
      .poll(() => page.locator('.schedule-clock').textContent(), { timeout: 10_000 })
      .toContain('Current RTU Time: 12/16/2026 9:15 AM EST');

    await page.getByRole('button', { name: 'Edit Tuesday' }).click();
    const dialog = page.getByRole('dialog', { name: 'Edit Tuesday Schedule' });
    await dialog.getByRole('checkbox', { name: '24 Hour Occupied' }).check();
    await dialog.getByRole('button', { name: 'Save Schedule' }).click();
    await page
      .locator('.toast', { hasText: 'Tuesday schedule saved successfully' })
      .waitFor({ timeout: 10_000 });
    await page.screenshot({ path: join(SHOTS, 'schedule.png') });

    const imports = () =>
      peers.units[0]
        .recorded()
        .filter((w) => w.topic === 'chg/i/config')
        .flatMap(
          (w) =>
            (JSON.parse(w.payload) as { changes: { topic: string; payload: string; ptName: string }[] })
              .changes,
        )
        .filter((c) => c.topic === 'BACnetService/ImportSchedule/2');
    await expect.poll(() => imports().length, { timeout: 10_000 }).toBe(1);
    const [change] = imports();
    expect(change.ptName).toBe('Import Schedule');
    const written = JSON.parse(change.payload);
    expect(Object.keys(written)).toEqual(['DateRange', 'WeeklySchedule', 'Exceptions', 'OutputTo']);
    expect(written.WeeklySchedule.TuesdaySchedule.TimePeriods).toEqual([{ TimeStart: '00:00', Value: 1 }]);
    expect(written.WeeklySchedule.MondaySchedule.TimePeriods).toEqual(
      SCHEDULE.WeeklySchedule.MondaySchedule.TimePeriods,
    );
    expect(written.Exceptions).toEqual(SCHEDULE.Exceptions);
    // The page asked the unit for its schedule when it opened and again after the write.
    const exports = () =>
      peers.units[0].recorded().filter((w) => w.topic === 'BACnetService/ExportSchedule/2');
    await expect.poll(() => exports().length, { timeout: 10_000 }).toBeGreaterThanOrEqual(2);
    expect(errors).toEqual([]);
  }, 120_000);
});
