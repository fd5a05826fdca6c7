import { mkdirSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import type { BrowserContext, Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { launchBrowser } from './browser';
import { COOLING_VALUES, toast } from './config-flow';
import { realBackendAvailable, startRealBackend, type RealBackend } from './real-backend';
import { runAddress, startUnitPeers, unitGroups, type UnitPeers } from './unit-peers';

// The whole road against the console itself and two simulated units, each on its own
// mosquitto broker with mutual TLS behind a fault proxy: both connect, live values move on
// the monitoring page, a setpoint written on the configuration pages reaches the unit's
// recorder, the unit's link goes silent and the page shows it disconnected, and once the
// link is back the unit reconnects and its values move again.

const SHOTS = join(process.env.CORVANE_E2E_OUT ?? join(tmpdir(), 'corvane-ui-e2e'), 'units-road');
const UNITS = [runAddress(78, 1), runAddress(78, 2)];
const DATA_TOPICS = ['sts/i/space/temp', 'sts/i/sa/temp', 'sts/i/ra/temp', 'sts/i/oa/temp'];
// Noticing a silent link takes the session's silence limit and its keep-alive.
const LINK_MS = 60_000;

describe.skipIf(!realBackendAvailable())('two simulated units through the console', () => {
  let peers: UnitPeers;
  let backend: RealBackend;
  let context: BrowserContext;
  let close: () => Promise<void>;
  let page: Page;
  const errors: string[] = [];

  beforeAll(async () => {
    mkdirSync(SHOTS, { recursive: true });
    peers = await startUnitPeers(UNITS, 'admin:admin-pw:2', {
      dataTopics: DATA_TOPICS,
      rate: 4,
      // A version whose configuration pages this console offers.
      version: '1.3.0',
      record: true,
      proxy: true,
    });
    for (const [topic, payload] of Object.entries(COOLING_VALUES))
      await peers.units[0].ask(`retain ${topic} ${payload}`, /^ok/);
    backend = await startRealBackend({
      CORVANE_SETTINGS_FILE: peers.settingsFile,
      CORVANE_OTG_DEVICE_ADDRESS: runAddress(78, 254),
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

  const shoot = (name: string) => page.screenshot({ path: join(SHOTS, `${name}.png`) });
  /** The change records the console published to a unit. */
  const records = (n: number) =>
    peers.units[n]
      .recorded()
      .filter((w) => w.topic === 'chg/i/config')
      .map(
        (w) =>
          JSON.parse(w.payload) as {
            changes: { topic: string; payload: string; ptName: string }[];
            source: { user: string; userRank: string };
          },
      );
  const status = (n: number) =>
    page.locator(`.device-row[data-device-id="unit-${n}"] .device-status-dot`).getAttribute('aria-label');
  const cell = () => page.locator('.dashboard-value[data-topic="sts/i/space/temp"]').first();
  const cellText = async () =>
    (await cell()
      .textContent({ timeout: 1000 })
      .catch(() => '')) ?? '';
  /** Waits until the space temperature shows a value, then until it shows another. */
  async function valuesMove() {
    await expect.poll(cellText, { timeout: 20_000 }).toMatch(/^\d+\.\d °[CF]$/);
    const first = await cellText();
    await expect.poll(cellText, { timeout: 10_000 }).not.toBe(first);
  }

  it('connects both units and shows the live values of one on the monitoring page', async () => {
    await page.goto(backend.url);
    await page.getByRole('status', { name: 'Starting' }).waitFor({ state: 'detached', timeout: 20_000 });
    await page.getByRole('button', { name: /^Plant Room/ }).click();
    for (const n of [1, 2]) await expect.poll(() => status(n), { timeout: LINK_MS }).toMatch(/^Good/);
    await page.getByRole('button', { name: /^Simulated unit 1/ }).click();
    await page.getByRole('tab', { name: 'Monitoring' }).click();
    await valuesMove();
    await shoot('monitoring');
    // Each unit's recorder holds one sign-in record, sent when its entry took the role.
    const signIns = (n: number) =>
      records(n)
        .filter((r) => r.changes[0]?.topic === '' && r.changes[0].ptName.startsWith('User Signed In: '))
        .map((r) => [r.source.user, r.source.userRank]);
    for (const n of [0, 1])
      await expect.poll(() => signIns(n), { timeout: 20_000 }).toEqual([['admin', 'Admin']]);
  });

  it('writes a setpoint from the configuration pages to the unit', async () => {
    await page.getByRole('tab', { name: 'Config' }).click();
    await page.getByRole('heading', { name: 'Unit Configuration' }).waitFor({ timeout: 20_000 });
    await page.getByRole('button', { name: /^Cooling/ }).click();
    await page.getByRole('heading', { name: 'Cooling' }).waitFor();
    await page.getByRole('button', { name: /^Setpoints/ }).click();
    await page.getByRole('heading', { name: 'Cooling Setpoints' }).waitFor();
    const timer = page.getByRole('button', { name: /Comp Stage Up Timer/ });
    await expect.poll(() => timer.textContent(), { timeout: 10_000 }).toContain('5 min');
    await page.getByRole('button', { name: 'Enter value' }).click();
    const pad = page.getByRole('dialog', { name: 'Comp Stage Up Timer' });
    await pad.waitFor();
    for (const key of ['Backspace', '7']) await pad.getByRole('button', { name: key, exact: true }).click();
    await pad.getByRole('button', { name: 'Save' }).click();
    await toast(page, 'Setpoint Change Success!').waitFor({ timeout: 10_000 });
    await shoot('config-setpoint');
    // The unit's recorder holds the change record the console published for it.
    const changes = () => records(0).flatMap((r) => r.changes);
    await expect
      .poll(changes, { timeout: 10_000 })
      .toEqual(
        expect.arrayContaining([
          expect.objectContaining({ topic: 'cfg/i/refrig/staging/StageUpDelay', payload: '420' }),
          expect.objectContaining({ topic: 'cfg/i/refrig/staging/FixedStageUpDelay', payload: '420' }),
        ]),
      );
    // The other unit had its sign-in recorded and nothing else.
    expect(records(1).flatMap((r) => r.changes.filter((c) => c.topic !== ''))).toEqual([]);
  });

  /**
   * Waits until unit 1's dot reads connected (`up`) or not, sampling it with its group's
   * count each time: both change at the same moment, never one before the other.
   */
  async function dotAndCountChangeTogether(up: boolean) {
    const deadline = Date.now() + LINK_MS;
    for (;;) {
      const [dot, count] = await page.evaluate(() => [
        document
          .querySelector('.device-row[data-device-id="unit-1"] .device-status-dot')
          ?.getAttribute('aria-label') ?? '',
        document.querySelector('.group-counts')?.textContent ?? '',
      ]);
      const dotUp = /^(Good|Fair|Poor)/.test(dot);
      expect(count, `the dot reads "${dot}"`).toBe(`2 Devices | ${dotUp ? 2 : 1} Connected`);
      if (dotUp === up) return;
      expect(Date.now(), `the dot still reads "${dot}"`).toBeLessThan(deadline);
      await page.waitForTimeout(50);
    }
  }

  it("shows a unit whose broker stops disconnected in its dot and its group's count at once", async () => {
    await dotAndCountChangeTogether(true);
    // The broker's end of every connection goes, and no new one is taken.
    await peers.units[0].fault('reset');
    await dotAndCountChangeTogether(false);
    await peers.units[0].fault('pass');
    await dotAndCountChangeTogether(true);
  }, 180_000);

  it('shows the unit disconnected while its link is silent, and its values again once it is back', async () => {
    await page.getByRole('tab', { name: 'Monitoring' }).click();
    await valuesMove();
    await peers.units[0].fault('blackhole');
    await expect.poll(() => status(1), { timeout: LINK_MS }).toBe('Disconnected');
    expect(await status(2)).toMatch(/^Good/);
    await shoot('unit-silent');

    await peers.units[0].fault('pass');
    await expect.poll(() => status(1), { timeout: LINK_MS }).toMatch(/^Good/);
    await page.getByRole('button', { name: /^Simulated unit 1/ }).click();
    await page.getByRole('tab', { name: 'Monitoring' }).click();
    await valuesMove();
    await shoot('unit-back');
    expect(errors).toEqual([]);
  }, 180_000);
});
