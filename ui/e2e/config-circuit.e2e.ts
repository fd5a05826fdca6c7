import { mkdirSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import type { BrowserContext, Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { launchBrowser } from './browser';
import { recordedChanges, retainCircuitConfiguration } from './circuit-unit';
import { toast } from './config-flow';
import { realBackendAvailable, startRealBackend, type RealBackend } from './real-backend';
import { runAddress, startUnitPeers, unitGroups, type UnitPeers } from './unit-peers';

// A refrigeration circuit's condenser fans against the console itself and a simulated
// unit on its own broker: Cooling, Circuits, Circuit A, Condenser Fan; a fan bank ticked
// there and applied reaches the unit's recorder as change records.

const SHOTS = join(process.env.CORVANE_E2E_OUT ?? join(tmpdir(), 'corvane-ui-e2e'), 'config-circuit');
const UNIT = runAddress(77, 1);

describe.skipIf(!realBackendAvailable())('a circuit configured on a simulated unit', () => {
  let peers: UnitPeers;
  let backend: RealBackend;
  let context: BrowserContext;
  let close: () => Promise<void>;
  let page: Page;
  const errors: string[] = [];

  beforeAll(async () => {
    mkdirSync(SHOTS, { recursive: true });
    peers = await startUnitPeers(UNIT, 'admin:admin-pw:2', { version: '1.3.0', record: true, rate: 1 });
    await retainCircuitConfiguration(peers.units[0]);
    backend = await startRealBackend({
      CORVANE_SETTINGS_FILE: peers.settingsFile,
      CORVANE_OTG_DEVICE_ADDRESS: runAddress(77, 254),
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

  const button = (name: string | RegExp) =>
    page.getByRole('button', typeof name === 'string' ? { name, exact: true } : { name });
  const heading = (name: string) => page.getByRole('heading', { name, exact: true, level: 2 }).waitFor();

  it('adds a fan bank to circuit A and applies it', async () => {
    await page.goto(backend.url);
    await page.getByRole('status', { name: 'Starting' }).waitFor({ state: 'detached', timeout: 20_000 });
    await page.getByRole('button', { name: /^Plant Room/ }).click();
    await page.getByRole('button', { name: /^Simulated unit 1/ }).click();
    await page.getByRole('tab', { name: 'Config' }).click({ timeout: 60_000 });
    await page.getByRole('heading', { name: 'Unit Configuration' }).waitFor({ timeout: 20_000 });

    await button(/^Cooling/).click();
    await heading('Cooling');
    await button(/^Circuit\(s\)/).click();
    await heading('Cooling Circuits');
    await button(/^Circuit B/).waitFor();
    await button(/^Circuit A/).click();
    await heading('Circuit A');
    await page.screenshot({ path: join(SHOTS, 'circuit-menu.png') });
    await button(/^Condenser Fan/).click();
    await heading('Condenser Fan');
    await button('Condenser Fan Bank 2').waitFor();
    await page.screenshot({ path: join(SHOTS, 'condenser-fans.png') });
    await button('Condenser Fan Bank 1').click();
    await toast(page, 'Selection Success!').waitFor({ timeout: 10_000 });
    await button('Condenser Fan Bank 1 (selected)').waitFor();
    await expect
      .poll(() => recordedChanges(peers.units[0]), { timeout: 10_000 })
      .toEqual([
        {
          topic: 'cfg/i/gc/refrigConfig/circuitA/condenserFans',
          payload: '["airHandler/1/MOUT/3"]',
          ptName: 'Condenser Fan: Condenser Fan Bank 1',
        },
      ]);
    await page.screenshot({ path: join(SHOTS, 'condenser-fans-ticked.png') });

    // The unit now holds a change that is not applied yet.
    await peers.units[0].ask('retain sts/i/config/unappliedChanges true', /^ok/);
    await button('Main Menu').click();
    await heading('Unit Configuration');
    const notice = page.getByRole('dialog', { name: 'Unapplied Config' });
    await notice.waitFor({ timeout: 10_000 });
    await notice.getByRole('button', { name: 'Continue' }).click();
    await notice.waitFor({ state: 'detached' });
    await button('Apply Config').click();
    await page
      .getByRole('dialog', { name: 'Apply Configuration' })
      .getByRole('button', { name: 'Apply', exact: true })
      .click();
    await expect
      .poll(() => recordedChanges(peers.units[0]).map((c) => c.topic), { timeout: 10_000 })
      .toContain('cfg/i/gc/doConfig');
    expect(recordedChanges(peers.units[0]).find((c) => c.topic === 'cfg/i/gc/doConfig')).toEqual({
      topic: 'cfg/i/gc/doConfig',
      payload: 'true',
      ptName: 'Unit Configuration: Apply Config',
    });
    // The unit answers the apply live, as units do.
    await peers.units[0].ask(
      `publish sts/i/gc/configResult ${JSON.stringify({ success: true, message: 'Configuration applied', warnings: [] })}`,
      /^ok/,
    );
    await page.locator('.config-toast.success').waitFor({ timeout: 10_000 });
    expect(await toast(page, 'No response from device.').count()).toBe(0);
    expect(errors).toEqual([]);
  }, 180_000);
});
