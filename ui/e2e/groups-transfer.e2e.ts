import { mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import type { BrowserContext, Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { endSplash, launchBrowser, shootBothThemes } from './browser';
import { devSettingsEnv, realBackendAvailable, startRealBackend, type RealBackend } from './real-backend';

// Groups export and import against the console itself, with development settings made
// for the run (its bridge answers the save dialog with a path in a folder of the test): the exported file goes back in after its
// group is gone; a bare list of devices comes in as "Imported" without its credentials;
// a file too large changes nothing.

const SHOTS = process.env.CORVANE_E2E_OUT ?? join(tmpdir(), 'corvane-ui-e2e');
const device = (id: string, name: string, ip: string) => ({
  id,
  name,
  ip_address: ip,
  username: 'operator',
  password: 'secret-pass',
  temperature_unit: 'F',
});
const SAVED = {
  groups: [
    {
      id: 'g1',
      name: 'Plant Room',
      is_favorite: false,
      devices: [device('d1', 'RTU 1', '10.20.0.11'), device('d2', 'RTU 2', '10.20.0.12')],
    },
    { id: 'g2', name: 'Annex', is_favorite: true, devices: [device('d3', 'RTU 3', '10.20.0.13')] },
    { id: 'g3', name: '__otg_devices__', is_favorite: false, devices: [device('d4', '', '192.168.7.2')] },
  ],
};

interface Saved {
  groups: {
    name: string;
    devices: { name: string; ip_address: string; username?: string; password?: string }[];
  }[];
}

describe.skipIf(!realBackendAvailable())('groups import and export', () => {
  let real: RealBackend;
  let context: BrowserContext;
  let close: () => Promise<void>;
  let page: Page;
  const folder = mkdtempSync(join(tmpdir(), 'corvane-export-'));
  const settings = mkdtempSync(join(tmpdir(), 'corvane-settings-'));
  let exportPath = '';
  const saved = async () => JSON.parse(String(await real.invoke('get_groups'))) as Saved;

  beforeAll(async () => {
    real = await startRealBackend({
      CORVANE_TEST_SAVE_DIR: folder,
      ...devSettingsEnv(join(settings, 'dev-settings')),
    });
    await real.invoke('save_groups', { groupsData: SAVED });
    ({ context, close } = await launchBrowser());
    page = await context.newPage();
    mkdirSync(SHOTS, { recursive: true });
  });

  afterAll(async () => {
    await close?.();
    await real?.close();
    rmSync(folder, { recursive: true, force: true });
    rmSync(settings, { recursive: true, force: true });
  });

  const shoot = (name: string) => shootBothThemes(page, SHOTS, `transfer-${name}`);
  const open = async () => {
    await page.keyboard.press('Escape');
    await page.getByRole('button', { name: 'Import / Export Groups' }).click();
    const frame = page.getByRole('dialog', { name: 'Import / Export Groups and Devices' });
    await frame.waitFor();
    return frame;
  };

  it('exports the chosen groups without the USB unit and its hidden group', async () => {
    await page.goto(real.url);
    await endSplash(page);
    await page.getByRole('button', { name: /^Plant Room/ }).waitFor();
    const frame = await open();
    await shoot('choose');
    await frame.getByRole('button', { name: 'Export Devices' }).click();
    const step = page.getByRole('dialog', { name: 'Export' });
    await step.getByText('Plant Room (2)').waitFor();
    expect(await step.getByRole('checkbox').count()).toBe(2);
    const exportButton = step.getByRole('button', { name: 'Export', exact: true });
    expect(await exportButton.getAttribute('title')).toBe('Select at least one group or device');

    // One unit of a group selects its group; the other group stays out.
    await step.getByRole('button', { name: 'Expand Plant Room' }).click();
    await step.getByLabel(/^RTU 2/).check();
    expect(await step.getByLabel(/^Plant Room/).isChecked()).toBe(true);
    await shoot('export');
    await exportButton.click();
    await page.getByRole('status').filter({ hasText: 'Export complete' }).waitFor();
    const [name] = readdirSync(folder);
    expect(name).toMatch(/^devices_export_\d{4}-\d{2}-\d{2}T\d{2}-\d{2}-\d{2}-\d{3}Z\.json$/);
    exportPath = join(folder, name);
    const text = readFileSync(exportPath, 'utf8');
    expect(text).not.toContain('secret-pass');
    // A file that holds no secret gets the usual mode.
    expect(statSync(exportPath).mode & 0o777).toBe(0o644);
    const record = JSON.parse(text) as { groups: { name: string; devices: unknown[] }[] };
    expect(record.groups.map((g) => [g.name, g.devices.length])).toEqual([['Plant Room', 1]]);
  });

  it('imports the exported file back after its group is gone', async () => {
    await real.invoke('delete_group', { groupId: 'g1' });
    await page.reload();
    await endSplash(page);
    await page.getByRole('button', { name: /^Annex/ }).waitFor();
    const frame = await open();
    await frame.getByRole('button', { name: 'Import Devices' }).click();
    const step = page.getByRole('dialog', { name: 'Import Devices' });
    await shoot('import');
    await step.getByLabel('Select File:').setInputFiles(exportPath);
    await page.getByRole('status').filter({ hasText: 'Import complete - 1 device(s) processed' }).waitFor();
    await page.getByRole('button', { name: /^Plant Room/ }).waitFor();
    const plant = (await saved()).groups.find((g) => g.name === 'Plant Room');
    expect(plant?.devices.map((d) => [d.name, d.ip_address])).toEqual([['RTU 2', '10.20.0.12']]);
  });

  it('takes a bare list of devices as the group "Imported" without their credentials', async () => {
    const file = join(folder, 'bare.json');
    writeFileSync(
      file,
      JSON.stringify([
        { name: 'Roof A', ip_address: '10.30.0.1', username: 'admin', password: 'hunter22' },
        { name: 'Roof B', ip_address: '10.30.0.2' },
      ]),
    );
    const frame = await open();
    await frame.getByRole('button', { name: 'Import Devices' }).click();
    await page.getByRole('dialog', { name: 'Import Devices' }).getByLabel('Select File:').setInputFiles(file);
    await page.getByRole('status').filter({ hasText: 'Import complete - 2 device(s) processed' }).waitFor();
    const imported = (await saved()).groups.find((g) => g.name === 'Imported');
    expect(imported?.devices.map((d) => [d.name, d.username ?? '', d.password ?? ''])).toEqual([
      ['Roof A', '', ''],
      ['Roof B', '', ''],
    ]);
  });

  it('refuses a file of more than 1000 devices before sending anything', async () => {
    const file = join(folder, 'large.json');
    const devices = Array.from({ length: 1001 }, (_, n) => ({
      name: `U${n}`,
      ip_address: `10.40.${n >> 8}.${n & 255}`,
    }));
    writeFileSync(file, JSON.stringify({ devices }));
    const before = await saved();
    const frame = await open();
    await frame.getByRole('button', { name: 'Import Devices' }).click();
    await page.getByRole('dialog', { name: 'Import Devices' }).getByLabel('Select File:').setInputFiles(file);
    await page
      .getByRole('alert')
      .filter({ hasText: 'Import failed: Import too large (>1000 devices)' })
      .waitFor();
    expect(await saved()).toEqual(before);
  });
});
