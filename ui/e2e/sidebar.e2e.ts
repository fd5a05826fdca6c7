import { mkdirSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import type { BrowserContext, Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, inject, it } from 'vitest';
import { endSplash, launchBrowser, shootBothThemes } from './browser';
import { startFakeBackend, type FakeBackend } from './fake-backend';
import { groupsStore } from './groups-store';
import { batchText, monitoringCommands, type FeedTopic } from './unit-feed';

// The groups side bar against the scripted back end: a new user goes from an empty
// groups file through "Get Started" to a group with a connected unit showing values; a
// scan finds two units and one is added; a unit's alarm colours its entry, its group
// and the Notifications tab; deleting asks first. Each dialog is photographed in both
// themes. The connect, discovery and USB commands are scripted until the back end has
// them; `sidebar-console.e2e.ts` runs the same road against the console itself.

const SHOTS = process.env.CORVANE_E2E_OUT ?? join(tmpdir(), 'corvane-ui-e2e');
const FEED: FeedTopic[] = [{ topic: 'sts/i/space/temp', value: (n) => 70 + n / 10 }];
const FOUND = [
  {
    ip: '127.0.0.3',
    serial: 'S-1001',
    name: '',
    hostname: 'unit-a.local',
    model: 'RTU-100',
    version: '1.3.0',
  },
  {
    ip: '127.0.0.4',
    serial: 'S-1002',
    name: 'Annex',
    hostname: 'unit-b.local',
    model: 'RTU-100',
    version: '1.3.1',
  },
];

describe('groups side bar', () => {
  let backend: FakeBackend;
  let context: BrowserContext;
  let close: () => Promise<void>;
  let page: Page;
  const store = groupsStore();
  const errors: string[] = [];

  beforeAll(async () => {
    backend = await startFakeBackend(inject('distDir'), {
      ...monitoringCommands({ groups: [] }),
      ...store.commands,
      get_topic_values: { value: [] },
      get_user_role: { value: null },
      start_device_discovery: (_args, b) => {
        FOUND.forEach((unit, n) => setTimeout(() => b.emit('corvane_device_found', unit), 100 + 100 * n));
        // The same unit announced again from another address is one card.
        setTimeout(() => b.emit('corvane_device_found', { ...FOUND[0], ip: '127.0.0.9' }), 350);
        setTimeout(() => b.emit('corvane_discovery_done', {}), 500);
        return null;
      },
      stop_device_discovery: { value: null },
    });
    ({ context, close } = await launchBrowser());
    page = await context.newPage();
    page.on('pageerror', (e) => errors.push(String(e)));
    mkdirSync(SHOTS, { recursive: true });
  });

  afterAll(async () => {
    await close?.();
    await backend?.close();
  });

  const dialog = (title: string) => page.getByRole('dialog', { name: title });
  const shoot = (name: string) => shootBothThemes(page, SHOTS, `sidebar-${name}`);
  const groupMenu = async (name: string, item: string) => {
    await page.getByRole('button', { name: `Options for group ${name}` }).click();
    await page.getByRole('menuitem', { name: item }).click();
  };

  it('leads a new user through Get Started to a group with a connected unit showing values', async () => {
    await page.goto(backend.url);
    await endSplash(page);
    await page.getByRole('button', { name: 'Get Started' }).click();
    await page.getByRole('note', { name: 'Step 1 of 2' }).waitFor();
    await shoot('tutorial-step-1');
    await page.getByRole('button', { name: 'Add Group' }).click();

    const addGroup = dialog('Add New Group');
    await addGroup.getByText('Create your first group').waitFor();
    await addGroup.getByLabel('Group Name').fill('Roof/Top');
    await addGroup.getByRole('button', { name: 'Create' }).click();
    await addGroup
      .getByRole('alert')
      .filter({ hasText: 'Group name contains invalid characters (allowed: letters, numbers, space, -, _)' })
      .waitFor();
    await shoot('add-group');
    await addGroup.getByLabel('Group Name').fill('Plant Room');
    await addGroup.getByRole('button', { name: 'Create' }).click();
    await addGroup.waitFor({ state: 'detached' });
    expect(await backend.waitForCall('create_group')).toEqual({
      payload: { name: 'Plant Room', isFavorite: false },
    });

    await page.getByRole('note', { name: 'Step 2 of 2' }).waitFor();
    await groupMenu('Plant Room', 'Add Device');
    const add = dialog('Add Device');
    await add.getByText('Add your first device').waitFor();
    await add.getByLabel('IP Address').pressSequentially('127.0.0.2x');
    expect(await add.getByLabel('IP Address').inputValue()).toBe('127.0.0.2');
    await add.getByLabel('Username').fill('operator');
    await add.getByLabel('Password', { exact: true }).fill('secret');
    await shoot('add-device');
    await add.getByRole('button', { name: 'Add' }).click();

    await page
      .getByRole('status')
      .filter({ hasText: 'Device added successfully' })
      .waitFor({ timeout: 15_000 });
    expect(await backend.waitForCall('add_device_validated')).toEqual({
      payload: {
        group_id: 'g1',
        name: '',
        ip_address: '127.0.0.2',
        username: 'operator',
        password: 'secret',
      },
    });
    expect(await page.getByRole('note').count()).toBe(0);
    await page.getByRole('img', { name: /^Good/ }).waitFor();
    expect(await page.getByRole('button', { name: /^Plant Room/ }).textContent()).toContain(
      '1 Device | 1 Connected',
    );

    // The new unit is selected: its monitoring page shows its live values.
    await page.getByRole('tab', { name: 'Monitoring' }).click();
    let n = 0;
    const stop = backend.every(250, 'device_data_batch', () => batchText('d2', FEED, ++n, n));
    const cell = page.locator('.dashboard-value[data-topic="sts/i/space/temp"]');
    await expect
      .poll(async () => (await cell.textContent().catch(() => '')) ?? '', { timeout: 10_000 })
      .toMatch(/°F/);
    stop();
    await shoot('unit-added');
  });

  it('scans for units, lists two and adds one of them', async () => {
    await groupMenu('Plant Room', 'Discover Devices');
    const discover = dialog('Discover Devices');
    await discover.getByText('Scan complete · Found 2 devices').waitFor();
    expect(await discover.getByRole('listitem').allTextContents()).toEqual([
      'unit-a.local127.0.0.3 · RTU-100 · v1.3.0Add',
      'Annex127.0.0.4 · RTU-100 · v1.3.1Add',
    ]);
    await shoot('discover');
    await discover.getByRole('button', { name: 'Add unit-a.local' }).click();
    expect(await backend.waitForCall('stop_device_discovery')).toEqual({});

    const add = dialog('Add Device');
    expect(await add.getByLabel('IP Address').inputValue()).toBe('127.0.0.3');
    await add.getByLabel('Username').fill('operator');
    await add.getByLabel('Password', { exact: true }).fill('secret');
    await add.getByRole('button', { name: 'Add' }).click();
    await add.waitFor({ state: 'detached', timeout: 15_000 });
    const added = backend.calls.filter((c) => c.cmd === 'add_device_validated').map((c) => c.args.payload);
    expect(added[1]).toMatchObject({ name: 'RTU-100 S-1001', ip_address: '127.0.0.3' });

    // A unit saved under its address is not offered again.
    await groupMenu('Plant Room', 'Discover Devices');
    await discover.getByText('Scan complete · Found 1 device').waitFor();
    await discover.getByRole('button', { name: 'Close' }).click();
  });

  it('shows a unit alarm on its entry, its group and the Notifications tab', async () => {
    backend.emit(
      'device_alarms_updated',
      JSON.stringify({
        deviceId: 'd2',
        alarms: [
          {
            id: 7,
            name: 'High Discharge Pressure',
            alarm_type: 'Alarm',
            displayString: 'Circuit 1 discharge pressure above limit',
            timeRaised: 'Mon 2025-01-06 14:03:22 (EST)',
          },
        ],
      }),
    );
    const unitAlert = page
      .locator('.device-row[data-device-id="d2"]')
      .getByRole('button', { name: 'Alerts: 1' });
    await unitAlert.waitFor();
    // The tab follows the alarms of the selection: this unit.
    await unitAlert.click();
    const tab = page.getByRole('tab', { name: 'Notifications' });
    await expect.poll(() => tab.getAttribute('title')).toBe('Notifications - Active Alarm');
    await page.locator('.group-row').getByRole('button', { name: 'Alerts: 1' }).waitFor();
    await shoot('alarm');

    // A unit that disconnects loses its alarm at once.
    backend.emit(
      'device_disconnected',
      JSON.stringify({ id: 'd2', name: '', connected: false, error: null, seq: 99 }),
    );
    await unitAlert.waitFor({ state: 'detached' });
    await expect.poll(() => tab.getAttribute('title')).toBe('Notifications');
    backend.emit(
      'device_connected',
      JSON.stringify({ id: 'd2', name: '', connected: true, error: null, seq: 100 }),
    );
    await page.locator('.device-row[data-device-id="d2"]').getByRole('img', { name: /^Good/ }).waitFor();
  });

  it('asks before a unit or a group is deleted', async () => {
    const entry = page.locator('.device-row[data-device-id="d3"]');
    await entry.getByRole('button', { name: /^Options for/ }).click();
    await page.getByRole('menuitem', { name: 'Delete' }).click();
    const confirm = dialog('Delete Device');
    await confirm.waitFor();
    await shoot('delete-device');
    await confirm.getByRole('button', { name: 'Cancel' }).click();
    expect(backend.calls.some((c) => c.cmd === 'delete_device')).toBe(false);

    await entry.getByRole('button', { name: /^Options for/ }).click();
    await page.getByRole('menuitem', { name: 'Delete' }).click();
    await confirm.getByRole('button', { name: 'Delete' }).click();
    expect(await backend.waitForCall('delete_device')).toEqual({ groupId: 'g1', deviceId: 'd3' });
    await entry.waitFor({ state: 'detached' });

    await groupMenu('Plant Room', 'Delete Group');
    await dialog('Delete Group').getByRole('button', { name: 'Cancel' }).click();
    expect(backend.calls.some((c) => c.cmd === 'delete_group')).toBe(false);
    expect(errors).toEqual([]);
  });

  it('renames nothing for a non-administrator and shows the USB sign-in', async () => {
    const entry = page.locator('.device-row[data-device-id="d2"]');
    const edit = dialog('Edit Device');
    // The role watch puts the unit's own role back every few seconds: the lower role is
    // planted again until the dialog opens with it (the dialog keeps the role it opened with).
    await expect
      .poll(
        async () => {
          await page.evaluate(() => sessionStorage.setItem('device:d2:userRole', '3'));
          await entry.getByRole('button', { name: /^Options for/ }).click();
          await page.getByRole('menuitem', { name: 'Edit' }).click();
          await edit.waitFor();
          if (await edit.getByText('Only an administrator can rename this device.').isVisible()) return true;
          await edit.getByRole('button', { name: 'Cancel' }).click();
          await edit.waitFor({ state: 'detached' });
          return false;
        },
        { timeout: 30_000 },
      )
      .toBe(true);
    expect(await edit.getByLabel('Device Name').count()).toBe(0);
    await shoot('edit-device');
    await edit.getByRole('button', { name: 'Cancel' }).click();

    backend.emit('otg_device_online', {});
    await page.getByRole('button', { name: 'Direct Connection' }).click();
    await page.getByRole('button', { name: 'Sign In Required - Click to Sign In' }).click();
    const usb = dialog('Sign In to OTG Device');
    await usb.waitFor();
    await shoot('usb-sign-in');
    await usb.getByRole('button', { name: 'Cancel' }).click();
  });
});
