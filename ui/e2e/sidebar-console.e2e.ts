import type { BrowserContext, Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { launchBrowser } from './browser';
import { realBackendAvailable, startRealBackend, type RealBackend } from './real-backend';
import { startUnitPeers, type UnitPeers } from './unit-peers';

// The side bar's road against the console itself and a simulated unit on its broker:
// from an empty groups file through "Get Started" to a group with a connected unit
// showing values, and an alarm the unit raises appearing on its entry. It needs the
// console's connect commands; while the console answers "Command ... not found" for
// them, the test says so and is skipped (sidebar.e2e.ts covers the road meanwhile).

const UNIT_IP = '127.0.0.2';
const NEEDED = ['connect_device_command', 'add_device_validated'];

async function missingCommand(backend: RealBackend): Promise<string | null> {
  for (const cmd of NEEDED) {
    const error = await backend.invoke(cmd, {}).then(
      () => null,
      (e: unknown) => String(e),
    );
    if (error?.startsWith(`Command ${cmd} not found`)) return error;
  }
  return null;
}

describe.skipIf(!realBackendAvailable())('groups side bar against the console', () => {
  let backend: RealBackend;
  let peers: UnitPeers | null = null;
  let context: BrowserContext;
  let close: () => Promise<void>;
  let page: Page;
  let missing: string | null = null;

  beforeAll(async () => {
    const probe = await startRealBackend();
    missing = await missingCommand(probe);
    await probe.close();
    if (missing) return;
    peers = await startUnitPeers(UNIT_IP, 'admin:admin-pw:2');
    backend = await startRealBackend({ CORVANE_SETTINGS_FILE: peers.settingsFile });
    ({ context, close } = await launchBrowser());
    page = await context.newPage();
  }, 120_000);

  afterAll(async () => {
    await close?.();
    await backend?.close();
    await peers?.close();
  });

  it('leads from Get Started to a connected unit showing values, then shows its alarm', async (ctx) => {
    if (missing) {
      console.warn(`[sidebar-console] skipped: the console answers "${missing}"`);
      ctx.skip();
      return;
    }
    await page.goto(backend.url);
    await page.getByRole('button', { name: 'Get Started' }).click();
    await page.getByRole('button', { name: 'Add Group' }).click();
    const addGroup = page.getByRole('dialog', { name: 'Add New Group' });
    await addGroup.getByLabel('Group Name').fill('Plant Room');
    await addGroup.getByRole('button', { name: 'Create' }).click();
    await page.getByRole('button', { name: 'Options for group Plant Room' }).click();
    await page.getByRole('menuitem', { name: 'Add Device' }).click();
    const add = page.getByRole('dialog', { name: 'Add Device' });
    await add.getByLabel('IP Address').fill(UNIT_IP);
    await add.getByLabel('Username').fill('admin');
    await add.getByLabel('Password', { exact: true }).fill('admin-pw');
    await add.getByRole('button', { name: 'Add' }).click();
    await page
      .getByRole('status')
      .filter({ hasText: 'Device added successfully' })
      .waitFor({ timeout: 60_000 });

    await page.getByRole('tab', { name: 'Monitoring' }).click();
    const cell = page.locator('.dashboard-value[data-topic="sts/i/space/temp"]');
    await expect
      .poll(async () => (await cell.textContent().catch(() => '')) ?? '', { timeout: 20_000 })
      .toMatch(/\d/);

    peers!.send(
      'publish note/i/active ' +
        JSON.stringify([
          {
            id: 7,
            name: 'High Discharge Pressure',
            alarm_type: 'Alarm',
            timeRaised: 'Mon 2025-01-06 14:03:22 (EST)',
          },
        ]),
    );
    await page.getByRole('button', { name: 'Alerts: 1' }).first().waitFor({ timeout: 20_000 });
    await expect
      .poll(() => page.getByRole('tab', { name: 'Notifications' }).getAttribute('title'))
      .toBe('Notifications - Active Alarm');
  });
});
