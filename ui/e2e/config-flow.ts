import { join } from 'node:path';
import type { Page } from 'playwright-core';

// What the configuration flows share: the unit in its group, and opening its
// configuration tab as a signed-in user of the given role on a unit of the given version.

export const DEVICE = {
  id: 'unit-1',
  name: 'Rooftop Unit 1',
  ip_address: '127.0.0.2',
  username: 'tech',
  temperature_unit: 'F',
  last_validated_role: 2,
};
export const GROUPS = { groups: [{ id: 'g1', name: 'Plant Room', is_favorite: false, devices: [DEVICE] }] };

/** What a unit holds for the cooling setpoints page and its menus. */
export const COOLING_VALUES: Record<string, string> = {
  'cfg/i/refrig/staging/StageUpDelay': '300',
  'cfg/i/refrig/staging/FixedStageUpDelay': '300',
  'cfg/i/refrig/staging/StagingWindow': '5',
  'cfg/i/gc/refrigConfig/minRunTimeMinutes': '3',
  'cfg/i/gc/boardCount/cooling': '1',
  'cfg/i/gc/boards/cooling/1/uuid': 'CB-0042',
  'cfg/i/gc/boards/cooling/1/VFD/1/selection': 'compressor',
  'cfg/i/gc/boardCount/airHandler': '1',
  'cfg/i/gc/boardCount/powerComm': '2',
  'sts/i/config/unappliedChanges': 'false',
};

export async function openConfiguration(page: Page, url: string, version: string, shots: string) {
  await page.addInitScript(
    ([v]) => {
      sessionStorage.setItem('device:unit-1:version', v);
      sessionStorage.setItem('device:unit-1:userRole', '2');
    },
    [version],
  );
  await page.goto(url);
  await page.getByRole('status', { name: 'Starting' }).waitFor({ state: 'detached', timeout: 10_000 });
  await page.getByRole('button', { name: /^Plant Room/ }).click();
  await page.getByRole('button', { name: /^Rooftop Unit 1/ }).click();
  await page.getByRole('tab', { name: 'Config' }).click();
  await page
    .getByRole('heading', { name: 'Unit Configuration' })
    .waitFor({ timeout: 10_000 })
    .catch(async (e) => {
      await page.screenshot({ path: join(shots, 'config-open-failed.png') });
      throw e;
    });
}

export const toast = (page: Page, text: string) => page.locator('.config-toast').filter({ hasText: text });
