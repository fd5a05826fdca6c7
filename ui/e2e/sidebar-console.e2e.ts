import { mkdirSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import type { BrowserContext, Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { endSplash, launchBrowser, shootBothThemes } from './browser';
import { realBackendAvailable, startRealBackend, type RealBackend } from './real-backend';
import { startUnitPeers, type UnitPeers } from './unit-peers';

// The side bar's road against the console itself and a simulated unit on its broker:
// from an empty groups file through "Get Started" to a group with a connected unit
// showing values, and an alarm the unit raises appearing on its entry; then, in a
// console of its own, a scan (the console's mock list: the simulated unit and one more)
// that lists both and adds the simulated unit. It needs the console's connect commands;
// while the console answers "Command ... not found" for them, the test says so and is
// skipped (sidebar.e2e.ts covers the road meanwhile).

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

const SHOTS = process.env.CORVANE_E2E_OUT ?? join(tmpdir(), 'corvane-ui-e2e');
// ip:hostname:serial:model:version, as the console reads CORVANE_DISCOVERY_MOCK.
const MOCK_UNITS = `${UNIT_IP}:unit-a:S-1001:RTU-100:1.3.0,127.0.0.3:unit-b:S-1002:RTU-100:1.3.1`;

let peers: UnitPeers | null = null;
let missing: string | null = null;
let browser: { context: BrowserContext; close: () => Promise<void> } | null = null;

beforeAll(async () => {
  if (!realBackendAvailable()) return;
  const probe = await startRealBackend();
  missing = await missingCommand(probe).finally(() => probe.close());
  if (missing) return;
  peers = await startUnitPeers(UNIT_IP, 'admin:admin-pw:2');
  browser = await launchBrowser();
  mkdirSync(SHOTS, { recursive: true });
}, 120_000);

afterAll(async () => {
  await browser?.close();
  await peers?.close();
});

/** Adds the simulated unit through the open Add Device dialog and waits for the toast. */
async function addSimulatedUnit(page: Page) {
  const add = page.getByRole('dialog', { name: 'Add Device' });
  await add.getByLabel('Username').fill('admin');
  await add.getByLabel('Password', { exact: true }).fill('admin-pw');
  await add.getByRole('button', { name: 'Add' }).click();
  await page
    .getByRole('status')
    .filter({ hasText: 'Device added successfully' })
    .waitFor({ timeout: 60_000 });
}

describe.skipIf(!realBackendAvailable())('groups side bar against the console', () => {
  let backend: RealBackend;
  let page: Page;

  beforeAll(async () => {
    if (missing) return;
    backend = await startRealBackend({ CORVANE_SETTINGS_FILE: peers!.settingsFile });
    page = await browser!.context.newPage();
  }, 120_000);

  afterAll(async () => {
    await page?.close();
    await backend?.close();
  });

  it('leads from Get Started to a connected unit showing values, then shows its alarm', async (ctx) => {
    if (missing) {
      console.warn(`[sidebar-console] skipped: the console answers "${missing}"`);
      ctx.skip();
      return;
    }
    await page.goto(backend.url);
    await endSplash(page);
    await page.getByRole('button', { name: 'Get Started' }).click();
    await page.getByRole('button', { name: 'Add Group' }).click();
    const addGroup = page.getByRole('dialog', { name: 'Add New Group' });
    await addGroup.getByLabel('Group Name').fill('Plant Room');
    await addGroup.getByRole('button', { name: 'Create' }).click();
    await page.getByRole('button', { name: 'Options for group Plant Room' }).click();
    await page.getByRole('menuitem', { name: 'Add Device' }).click();
    await page.getByRole('dialog', { name: 'Add Device' }).getByLabel('IP Address').fill(UNIT_IP);
    await addSimulatedUnit(page);

    await page.getByRole('tab', { name: 'Monitoring' }).click();
    const cell = page.locator('.dashboard-value[data-topic="sts/i/space/temp"]');
    await expect
      .poll(async () => (await cell.textContent().catch(() => '')) ?? '', { timeout: 20_000 })
      .toMatch(/\d/);

    // Retained, as a unit keeps its list: the side bar subscribes the list again every few
    // seconds and takes what the broker holds.
    peers!.send(
      'retain note/i/active ' +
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

    // The entry looks at its unit every few seconds: a role changed on the unit reaches
    // the page's session keys.
    const sessionRole = () =>
      page.evaluate(() => Object.entries(sessionStorage).find(([key]) => key.endsWith(':userRole'))?.[1]);
    await expect.poll(sessionRole, { timeout: 10_000 }).toBe('2');
    peers!.send('login admin:admin-pw:3');
    await expect.poll(sessionRole, { timeout: 20_000 }).toBe('3');
  });
});

describe.skipIf(!realBackendAvailable())('unit discovery against the console', () => {
  let backend: RealBackend;
  let page: Page;

  beforeAll(async () => {
    if (missing) return;
    backend = await startRealBackend({
      CORVANE_SETTINGS_FILE: peers!.settingsFile,
      CORVANE_DISCOVERY_MOCK: MOCK_UNITS,
    });
    await backend.invoke('create_group', { payload: { name: 'Plant Room', isFavorite: false } });
    page = await browser!.context.newPage();
  }, 120_000);

  afterAll(async () => {
    await page?.close();
    await backend?.close();
  });

  it('lists the two units the scan finds and adds one of them', async (ctx) => {
    if (missing) {
      ctx.skip();
      return;
    }
    await page.goto(backend.url);
    await endSplash(page);
    await page.getByRole('button', { name: 'Options for group Plant Room' }).click();
    await page.getByRole('menuitem', { name: 'Discover Devices' }).click();
    const discover = page.getByRole('dialog', { name: 'Discover Devices' });
    // The mock list is shown; the test run refuses the real multicast scan, and says so.
    await discover.getByText('The network scan could not run', { exact: true }).waitFor({ timeout: 20_000 });
    expect(await discover.getByRole('listitem').allTextContents()).toEqual([
      `RTU-100 (S-1001)${UNIT_IP} · RTU-100 · v1.3.0Add`,
      'RTU-100 (S-1002)127.0.0.3 · RTU-100 · v1.3.1Add',
    ]);
    await shootBothThemes(page, SHOTS, 'sidebar-console-discover');
    await discover.getByRole('button', { name: 'Add RTU-100 (S-1001)' }).click();

    const add = page.getByRole('dialog', { name: 'Add Device' });
    expect(await add.getByLabel('IP Address').inputValue()).toBe(UNIT_IP);
    await addSimulatedUnit(page);
    await expect
      .poll(() => page.locator('.group-row').first().textContent(), { timeout: 20_000 })
      .toContain('1 Device | 1 Connected');
    const saved = async () =>
      (
        JSON.parse(String(await backend.invoke('get_groups'))) as {
          groups: { devices: { name: string; ip_address: string }[] }[];
        }
      ).groups[0].devices.map((d) => [d.name, d.ip_address]);
    // Signed in, the entry saves the nickname the unit carries over the name the scan proposed.
    await expect.poll(saved, { timeout: 20_000 }).toEqual([['Simulated unit 1', UNIT_IP]]);

    // The added unit is not offered again.
    await page.getByRole('button', { name: 'Options for group Plant Room' }).click();
    await page.getByRole('menuitem', { name: 'Discover Devices' }).click();
    await discover.getByText('The network scan could not run', { exact: true }).waitFor({ timeout: 20_000 });
    expect(await discover.getByRole('listitem').allTextContents()).toEqual([
      'RTU-100 (S-1002)127.0.0.3 · RTU-100 · v1.3.1Add',
    ]);
    await discover.getByRole('button', { name: 'Close' }).click();
  });
});
