import { mkdirSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import type { BrowserContext } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, inject, it } from 'vitest';
import { launchBrowser } from './browser';
import { COOLING_VALUES, GROUPS, openConfiguration, toast } from './config-flow';
import { simulatedUnit, type SimulatedUnit } from './config-unit';
import { startFakeBackend, type FakeBackend } from './fake-backend';
import { monitoringCommands } from './unit-feed';

// The configuration pages against the scripted back end and a simulated unit: a menu,
// a setpoint changed on the numeric pad, the change reaching the unit, and "Apply
// Config" reported done only when the unit's live result arrives, or not done when the
// unit stays silent; a restore reported done once the broker took it, not before, and
// never when the broker refused it; screenshots of the pages on the way.

const SHOTS = process.env.CORVANE_E2E_OUT ?? join(tmpdir(), 'corvane-ui-e2e');
const UNIT_VALUES = {
  'cfg/i/displayInCelsius': 'false',
  ...COOLING_VALUES,
  // A result of an earlier apply, retained on the broker: it must not end a new wait.
  'sts/i/gc/configResult': JSON.stringify({ success: false, message: 'Earlier failure', warnings: [] }),
};

describe('configuration pages', () => {
  let backend: FakeBackend;
  let unit: SimulatedUnit;
  let context: BrowserContext;
  let close: () => Promise<void>;
  const errors: string[] = [];

  beforeAll(async () => {
    unit = simulatedUnit(() => backend, 'unit-1', UNIT_VALUES);
    backend = await startFakeBackend(inject('distDir'), { ...monitoringCommands(GROUPS), ...unit.commands });
    ({ context, close } = await launchBrowser());
    mkdirSync(SHOTS, { recursive: true });
  });

  afterAll(async () => {
    await close?.();
    await backend?.close();
  });

  it('changes a setpoint on the pad and applies it once the unit confirms', async () => {
    const page = await context.newPage();
    page.on('pageerror', (e) => errors.push(String(e)));
    await openConfiguration(page, backend.url, '1.3.0', SHOTS);
    // The warming subscribed every topic the pages can name, for the configuration owner.
    const warming = backend.calls.find(
      (c) =>
        c.cmd === 'subscribe_device_topics' &&
        c.args.owner === 'configUI' &&
        (c.args.topics as string[]).length > 500,
    );
    expect(warming?.args.topics).toContain('cfg/i/gc/refrigConfig/circuitH/suctionLineTemp');
    await page.screenshot({ path: join(SHOTS, 'config-main-menu.png') });

    await page.getByRole('button', { name: /^Cooling/ }).click();
    await page.getByRole('heading', { name: 'Cooling' }).waitFor();
    await page.getByRole('button', { name: /^Setpoints/ }).click();
    await page.getByRole('heading', { name: 'Cooling Setpoints' }).waitFor();
    const timer = page.getByRole('button', { name: /Comp Stage Up Timer/ });
    await expect.poll(() => timer.textContent()).toContain('5 min');

    await page.getByRole('button', { name: 'Enter value' }).click();
    const pad = page.getByRole('dialog', { name: 'Comp Stage Up Timer' });
    await pad.waitFor();
    const key = (k: string) => pad.getByRole('button', { name: k, exact: true }).click();
    await key('Backspace');
    await key('1');
    await key('6');
    await expect
      .poll(() => pad.locator('.numpad-message').textContent())
      .toBe('Input must be less than or equal to 15min');
    expect(await pad.getByRole('button', { name: 'Save' }).isDisabled()).toBe(true);
    await page.screenshot({ path: join(SHOTS, 'config-numpad.png') });
    await key('Backspace');
    await key('Backspace');
    await key('7');
    await pad.getByRole('button', { name: 'Save' }).click();
    await toast(page, 'Setpoint Change Success!').waitFor();
    // Seconds on the unit; a change record naming the page and the setpoint.
    expect(unit.recorder.filter((w) => w.topic.startsWith('cfg/i/refrig/'))).toEqual([
      {
        topic: 'cfg/i/refrig/staging/StageUpDelay',
        payload: '420',
        ptName: 'Cooling Setpoints: Compressor Stage Up Timer',
        qos: 1,
        retain: false,
      },
      {
        topic: 'cfg/i/refrig/staging/FixedStageUpDelay',
        payload: '420',
        ptName: 'Cooling Setpoints: Compressor Stage Up Timer',
        qos: 1,
        retain: false,
      },
    ]);
    await expect.poll(() => timer.textContent()).toContain('7 min');
    await page.screenshot({ path: join(SHOTS, 'config-setpoints.png') });

    await page.getByRole('button', { name: 'Main Menu' }).click();
    await page.getByRole('heading', { name: 'Unit Configuration' }).waitFor();
    const notice = page.getByRole('dialog', { name: 'Unapplied Config' });
    await notice.waitFor();
    await notice.getByRole('button', { name: 'Continue' }).click();
    await notice.waitFor({ state: 'detached' });
    await page.getByRole('button', { name: 'Apply Config' }).click();
    const apply = page.getByRole('dialog', { name: 'Apply Configuration' });
    await apply.waitFor();
    await page.screenshot({ path: join(SHOTS, 'config-apply-dialog.png') });
    await apply.getByRole('button', { name: 'Apply', exact: true }).click();

    await expect.poll(() => unit.recorder.some((w) => w.topic === 'cfg/i/gc/doConfig')).toBe(true);
    const doConfig = unit.recorder.find((w) => w.topic === 'cfg/i/gc/doConfig');
    expect(doConfig).toMatchObject({
      payload: 'true',
      ptName: 'Unit Configuration: Apply Config',
      retain: false,
    });
    // Nothing said yet: the unit answers 1.5 s later.
    expect(await toast(page, 'Configuration applied').count()).toBe(0);
    expect(await toast(page, 'Earlier failure').count()).toBe(0);
    await toast(page, 'Configuration applied').waitFor({ timeout: 5000 });
    expect(await page.locator('.config-toast.success').count()).toBe(1);
    await page.screenshot({ path: join(SHOTS, 'config-applied.png') });
    await page.close();
  });

  it('writes commands unretained to an older unit, says when it does not apply, and restores without an answer', async () => {
    unit.answer.result = null;
    unit.values.set('sts/i/config/unappliedChanges', 'true');
    unit.recorder.length = 0;
    const page = await context.newPage();
    page.on('pageerror', (e) => errors.push(String(e)));
    // The first test applied moments ago; this is a later visit.
    await page.addInitScript(() => localStorage.removeItem('lastConfigApplyTime'));
    await openConfiguration(page, backend.url, '1.1.0', SHOTS);
    const notice = page.getByRole('dialog', { name: 'Unapplied Config' });
    await notice.waitFor();
    await notice.getByRole('button', { name: 'Continue' }).click();
    await notice.waitFor({ state: 'detached' });
    await page.getByRole('button', { name: 'Apply Config' }).click();
    await page
      .getByRole('dialog', { name: 'Apply Configuration' })
      .getByRole('button', { name: 'Apply', exact: true })
      .click();
    await expect
      .poll(() => unit.recorder.find((w) => w.topic === 'cfg/i/gc/doConfig'))
      .toEqual({
        topic: 'cfg/i/gc/doConfig',
        payload: 'true',
        qos: 1,
        retain: false,
      });
    // State flags stay retained; the command does not.
    expect(unit.recorder.find((w) => w.topic === 'cfg/i/gc/restartCorvaneAfterApplying')).toMatchObject({
      retain: true,
    });
    await page.clock.fastForward(7000);
    expect(await toast(page, 'No response from device.').count()).toBe(0);
    await page.clock.fastForward(1100);
    await toast(page, 'No response from device.').waitFor();
    expect(await page.locator('.config-toast.success').count()).toBe(0);
    await page.screenshot({ path: join(SHOTS, 'config-no-response.png') });

    // Confirms a restore in its dialog; the dialog publishes after its 500 ms wait.
    const restore = async (button: string, dialog: string, confirm: string) => {
      await page.getByRole('button', { name: button }).click();
      await page.getByRole('dialog', { name: dialog }).getByRole('button', { name: confirm }).click();
      await page.clock.fastForward(600);
    };
    const factoryReset = () => restore('Factory Reset', 'Factory Reset', 'Reset');
    // A command the broker refuses is reported as not sent, never as done.
    unit.broker.refuseNext = true;
    await factoryReset();
    await toast(page, 'Failed to send the command.').waitFor();
    expect(await page.locator('.config-toast.success').count()).toBe(0);
    expect(unit.recorder.some((w) => w.topic === 'ctrl/i/config/command')).toBe(false);

    // A unit that restores without answering: done once the broker took the command, not before.
    unit.broker.holdNext = true;
    await factoryReset();
    await expect
      .poll(() => unit.recorder.find((w) => w.topic === 'ctrl/i/config/command'))
      .toEqual({
        topic: 'ctrl/i/config/command',
        payload: '{"command":"restore","name":"FactoryConfig"}',
        qos: 1,
        retain: false,
      });
    expect(await toast(page, 'Factory reset complete').count()).toBe(0);
    unit.broker.release();
    await toast(page, 'Factory reset complete').waitFor();
    await page.clock.fastForward(8100);
    expect(await toast(page, 'No response from device.').count()).toBe(0);

    // A unit that answers: its result follows the acknowledgement.
    unit.answer.result = { success: false, message: 'Nothing to undo', warnings: [] };
    unit.send('sts/i/config/unappliedChanges', 'true');
    unit.broker.holdNext = true;
    await restore('Undo Changes', 'Undo Configuration', 'Undo');
    await expect.poll(() => unit.recorder.filter((w) => w.topic === 'ctrl/i/config/command').length).toBe(2);
    expect(await toast(page, 'Configuration changes undone').count()).toBe(0);
    unit.broker.release();
    await toast(page, 'Configuration changes undone').waitFor();
    await toast(page, 'Nothing to undo').waitFor({ timeout: 5000 });
    expect(errors).toEqual([]);
    await page.close();
  });
});
