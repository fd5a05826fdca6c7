import { mkdirSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import type { BrowserContext, Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, inject, it } from 'vitest';
import { endSplash, launchBrowser, shootBothThemes } from './browser';
import { startFakeBackend, type FakeBackend } from './fake-backend';
import { mainPageCommands } from './main-page-commands';
import { realBackendAvailable, startRealBackend, type RealBackend } from './real-backend';
import { runAddress } from './unit-peers';
import { startUsbUnitPeers, type UsbUnitPeers } from './usb-peers';

// The unit on the USB cable. Against the console itself, with its USB address setting
// naming the cable to a simulated unit on loopback: the unit comes online, a fresh unit
// gets its Start Up Admin and is signed in to with it, the sign-in stores the unit's MAC,
// the unit cannot be dragged out of its place, and pulling and plugging the cable ends
// and restores the connection with the sign-in the unit still holds. The migration notice
// is shown by the scripted back end, which can claim a move without a real one.

const SHOTS = process.env.CORVANE_E2E_OUT ?? join(tmpdir(), 'corvane-ui-e2e');
// This run's own addresses, so that runs side by side on one machine never meet.
const USB_IP = runAddress(60, 1);
const UNIT_IP = runAddress(60, 2);
const MAC = '02:00:00:00:00:07';
const ADMIN = { first: 'Ada', last: 'Lovelace', username: 'ada', password: 'ada-pass1' };

describe('migration notice', () => {
  let backend: FakeBackend;
  let context: BrowserContext;
  let close: () => Promise<void>;
  let page: Page;

  beforeAll(async () => {
    backend = await startFakeBackend(inject('distDir'), {
      ...mainPageCommands({ groups: [] }),
      check_and_migrate_otg_devices: {
        value: [
          { device_name: 'Roof Unit', former_group_name: 'North' },
          { device_name: 'Roof Unit', former_group_name: 'South' },
          { device_name: '', former_group_name: 'Lab' },
        ],
      },
    });
    ({ context, close } = await launchBrowser());
    page = await context.newPage();
    mkdirSync(SHOTS, { recursive: true });
  });

  afterAll(async () => {
    await close?.();
    await backend?.close();
  });

  it('lists the moved units with their former groups', async () => {
    await page.goto(backend.url);
    const notice = page.getByRole('dialog', { name: 'Devices Moved to Direct Connection' });
    await notice.waitFor();
    const lines = await notice.getByRole('listitem').allTextContents();
    expect(lines).toEqual(['Roof Unit from group: 2 groups (North, South)', 'OTG Device from group: Lab']);
    await shootBothThemes(page, SHOTS, 'usb-migration-notice');
    await notice.getByRole('button', { name: 'Got It' }).click();
    await notice.waitFor({ state: 'detached' });
  });
});

describe.skipIf(!realBackendAvailable())('USB unit against the console', () => {
  let peers: UsbUnitPeers | null = null;
  let backend: RealBackend | null = null;
  let context: BrowserContext;
  let close: () => Promise<void>;
  let page: Page;

  beforeAll(async () => {
    peers = await startUsbUnitPeers(USB_IP, UNIT_IP, MAC);
    backend = await startRealBackend({
      CORVANE_SETTINGS_FILE: peers.settingsFile,
      CORVANE_OTG_DEVICE_ADDRESS: USB_IP,
    });
    ({ context, close } = await launchBrowser());
    page = await context.newPage();
    mkdirSync(SHOTS, { recursive: true });
  }, 120_000);

  afterAll(async () => {
    await close?.();
    await backend?.close();
    await peers?.close();
  });

  const usbAddressLine = () => page.locator('.direct-connection .device-address');
  const stored = (key: string) => page.evaluate((k) => localStorage.getItem(k), key);

  it('sets up a fresh unit with its Start Up Admin, signs in with it, stores its MAC and keeps it in place', async () => {
    await page.goto(backend!.url);
    await endSplash(page);
    await page.getByRole('button', { name: 'Direct Connection' }).click();
    await page
      .getByRole('button', { name: 'Sign In Required - Click to Sign In' })
      .click({ timeout: 30_000 });
    const form = page.getByRole('dialog', { name: 'Create Start Up Admin' });
    await form.waitFor({ timeout: 20_000 });
    await form.getByRole('button', { name: 'Create & Sign In' }).click();
    await form.getByRole('alert').filter({ hasText: 'First name is required' }).waitFor();
    await shootBothThemes(page, SHOTS, 'usb-start-up-admin');

    await form.getByLabel('First Name', { exact: true }).fill(ADMIN.first);
    await form.getByLabel('Last Name', { exact: true }).fill(ADMIN.last);
    await form.getByLabel('Username', { exact: true }).fill(ADMIN.username);
    await form.getByLabel('Password', { exact: true }).fill(ADMIN.password);
    await form.getByLabel('Confirm Password', { exact: true }).fill(ADMIN.password);
    await form.getByRole('button', { name: 'Create & Sign In' }).click();
    await page
      .getByRole('status')
      .filter({ hasText: 'OTG device connected successfully' })
      .waitFor({ timeout: 60_000 });

    await expect.poll(() => usbAddressLine().textContent(), { timeout: 20_000 }).toBe('USB Connected');
    expect(await stored('otg-device:mac')).toBe(MAC);
    expect(await stored('otg-was-used-last-session')).toBe('true');
    const saved = JSON.parse(String(await backend!.invoke('get_groups'))) as {
      groups: { name: string; devices: { ip_address: string; username: string }[] }[];
    };
    const hidden = saved.groups.find((g) => g.name === '__otg_devices__');
    expect(hidden?.devices.map((d) => [d.ip_address, d.username])).toEqual([[USB_IP, ADMIN.username]]);

    // The unit on the cable stays where it is: dragging it says so beside the pointer.
    await page
      .locator('.direct-connection .device-row')
      .dragTo(page.getByRole('button', { name: 'Direct Connection' }));
    await page.getByRole('status').filter({ hasText: 'OTG device cannot be moved' }).waitFor();
  });

  it('ends the connection when the cable is pulled and reconnects when it is plugged back in', async () => {
    await peers!.unplug();
    await expect.poll(() => usbAddressLine().textContent(), { timeout: 20_000 }).toBe('No device detected');

    await peers!.plugIn();
    await expect.poll(() => usbAddressLine().textContent(), { timeout: 40_000 }).toBe('USB Connected');
    expect(await stored('otg-device:mac')).toBe(MAC);
    // Connected with the unit's word for it, not for the moment before its session check.
    expect(await backend!.invoke('validate_corvane_auth_session', { ipAddress: USB_IP })).toBe('valid');
    expect(await usbAddressLine().textContent()).toBe('USB Connected');
  });
});
