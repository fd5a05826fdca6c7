import { mkdirSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import type { BrowserContext, Page } from 'playwright-core';
import { afterAll, beforeAll, beforeEach, describe, expect, inject, it } from 'vitest';
import { launchBrowser } from './browser';
import { GROUPS, openConfiguration, toast } from './config-flow';
import { simulatedUnit, type SimulatedUnit } from './config-unit';
import { startFakeBackend, type FakeBackend } from './fake-backend';
import { monitoringCommands } from './unit-feed';

// The radio, dropdown, network and BBMD pages against the scripted back end and a
// simulated unit: what each press writes, as the unit's recorder receives it, and what
// the page says; screenshots of each page.

const SHOTS = process.env.CORVANE_E2E_OUT ?? join(tmpdir(), 'corvane-ui-e2e');
const UNIT_VALUES = {
  'cfg/i/displayInCelsius': 'false',
  'cfg/i/refrig/staging/StageUpDelay': '420',
  'cfg/i/refrig/staging/FixedStageUpDelay': '420',
  'cfg/i/gc/refrigConfig/minRunTimeMinutes': '3',
  'cfg/i/gc/boards/cooling/1/VFD/1/compressor1Data/voltage': '208',
  'cfg/i/gc/boardCount/cooling': '1',
  'cfg/i/gc/boards/cooling/1/uuid': 'CB-0042',
  'cfg/i/gc/boards/airHandler/1/uuid': 'none',
  'cfg/i/gc/hasRIB': 'false',
  'cfg/i/manager/emergencyPriority/1': 'none',
  'sts/i/config/unappliedChanges': 'false',
  'Corvane/IP': JSON.stringify({
    dhcp: true,
    dns: ['1.1.1.1', '8.8.8.8', 'dns.local', 'ns2.local', 'ns3.local'],
    gateway: '127.0.0.1',
    ip: '127.0.0.2',
    mac: '02:00:00:00:00:02',
    netmask: '8',
  }),
  'cfg/i/gc/bacnetConfig/ip/foreignDevice/BBMDIP': '"127.0.0.9"',
  'cfg/i/gc/bacnetConfig/ip/foreignDevice/BBMDPort': '47808',
};

const button = (page: Page, name: string | RegExp) =>
  page.getByRole('button', typeof name === 'string' ? { name, exact: true } : { name });
const heading = (page: Page, name: string) =>
  page.getByRole('heading', { name, exact: true, level: 2 }).waitFor();

/** Presses a greyed control, which answers with its reason (aria-disabled, still pressable). */
async function pressGreyed(page: Page, control: ReturnType<Page['getByRole']>) {
  await expect.poll(() => page.locator('.config-shield').count()).toBe(0);
  await control.click({ force: true });
}

/** Types on the pad after `erase` backspaces, and saves. */
async function typeOnPad(page: Page, title: string, erase: number, keys: string) {
  const pad = page.getByRole('dialog', { name: title });
  await pad.waitFor();
  for (let i = 0; i < erase; i++) await pad.getByRole('button', { name: 'Backspace' }).click();
  for (const key of keys) await pad.getByRole('button', { name: key, exact: true }).click();
  await pad.getByRole('button', { name: 'Save' }).click();
  await pad.waitFor({ state: 'detached' });
}

describe('radio, dropdown and network pages', () => {
  let backend: FakeBackend;
  let unit: SimulatedUnit;
  let context: BrowserContext;
  let close: () => Promise<void>;
  let page: Page;
  const errors: string[] = [];
  const writes = (topic: string) => unit.recorder.filter((w) => w.topic === topic);

  beforeAll(async () => {
    unit = simulatedUnit(() => backend, 'unit-1', UNIT_VALUES);
    backend = await startFakeBackend(inject('distDir'), { ...monitoringCommands(GROUPS), ...unit.commands });
    ({ context, close } = await launchBrowser());
    mkdirSync(SHOTS, { recursive: true });
    page = await context.newPage();
    page.on('pageerror', (e) => errors.push(String(e)));
    await openConfiguration(page, backend.url, '1.3.0', SHOTS);
  });

  // Each flow starts from the main menu, wherever the last one ended.
  beforeEach(async () => {
    const home = page.getByRole('heading', { name: 'Unit Configuration', exact: true, level: 2 });
    if (await home.isVisible()) return;
    await page.getByRole('button', { name: 'Main Menu' }).click();
    await home.waitFor();
  });

  afterAll(async () => {
    expect(errors).toEqual([]);
    await close?.();
    await backend?.close();
  });

  it('writes a radio choice once, and its follow-up writes directly', async () => {
    await button(page, /^Unit Settings/).click();
    await heading(page, 'Unit Settings');
    await button(page, /^Temperature Scaling/).click();
    await heading(page, 'Temperature Scaling');
    await button(page, 'Fahrenheit (Default) (selected)').waitFor();
    await button(page, 'Celsius').click();
    await toast(page, 'Selection Success!').waitFor();
    expect(writes('cfg/i/displayInCelsius')).toEqual([
      {
        topic: 'cfg/i/displayInCelsius',
        payload: 'true',
        ptName: 'Temperature Scaling: Celsius',
        qos: 1,
        retain: false,
      },
    ]);
    await button(page, 'Celsius (selected)').waitFor();
    await page.screenshot({ path: join(SHOTS, 'config-radio.png') });
    // Pressing the selected choice again writes nothing.
    await button(page, 'Celsius (selected)').click();
    expect(writes('cfg/i/displayInCelsius')).toHaveLength(1);

    await page.getByRole('button', { name: 'Back' }).click();
    await heading(page, 'Unit Settings');
    await button(page, /^Unit Voltage/).click();
    await heading(page, 'Unit Voltage');
    await button(page, '460 vac').click();
    // The earlier choice's toast may still stand: the write itself is what to wait for.
    await expect
      .poll(() => writes('cfg/i/gc/boards/cooling/1/VFD/1/compressor1Data/voltage'), { timeout: 15_000 })
      .toMatchObject([{ payload: '460', ptName: 'Unit Voltage: 460 vac' }]);
    await toast(page, 'Selection Success!').waitFor();
    // The other compressors and the fan motors follow, published on their own topics.
    await expect
      .poll(() => writes('cfg/i/gc/boards/airHandler/2/VFD/6/motorData/motorVoltage'))
      .toEqual([
        {
          topic: 'cfg/i/gc/boards/airHandler/2/VFD/6/motorData/motorVoltage',
          payload: '460',
          qos: 1,
          retain: true,
        },
      ]);
  });

  it('writes a board count once and lists that many boards', async () => {
    await button(page, /^Boards/).click();
    await heading(page, 'Boards');
    await button(page, /^Cooling Board/).click();
    await heading(page, 'Cooling Board Count');
    await button(page, '1 Board (selected)').waitFor();
    await button(page, '2 Boards').click();
    await toast(page, 'Selection Success!').waitFor();
    await button(page, '2 Boards (selected)').click();
    expect(writes('cfg/i/gc/boardCount/cooling')).toEqual([
      {
        topic: 'cfg/i/gc/boardCount/cooling',
        payload: '2',
        ptName: 'Cooling Board Count: 2 Boards',
        qos: 1,
        retain: false,
      },
    ]);
    await page.screenshot({ path: join(SHOTS, 'config-board-count.png') });
    await button(page, 'Open 2 Boards').click();
    await heading(page, 'Cooling Boards');
    await button(page, /^Board 2/).waitFor();
    await button(page, /^Board 1/).click();
    await heading(page, 'Cooling Board 1');
    await page.screenshot({ path: join(SHOTS, 'config-cooling-board.png') });
  });

  it('chooses an emergency priority and lists A2L cards of assigned boards only', async () => {
    await button(page, /^A2L/).click();
    await heading(page, 'A2L Configuration');
    await button(page, /^Emergency Priorities/).click();
    await heading(page, 'Emergency Priorities');
    await button(page, 'Priority 1: None').click();
    const chooser = page.getByRole('dialog', { name: 'Priority 1' });
    await chooser.waitFor();
    expect(await chooser.getByText('No smoke detector configured').count()).toBe(1);
    await page.screenshot({ path: join(SHOTS, 'config-dropdown.png') });
    await pressGreyed(page, chooser.getByRole('button', { name: 'Smoke Detector' }));
    await toast(page, 'No smoke detector configured').waitFor();
    await chooser.getByRole('button', { name: 'A2L', exact: true }).click();
    await toast(page, 'Selection saved!').waitFor();
    expect(writes('cfg/i/manager/emergencyPriority/1')).toMatchObject([
      { payload: 'a2l', ptName: 'Emergency Priorities: Priority 1', retain: false },
    ]);
    await chooser.getByRole('button', { name: 'Close' }).click();
    await button(page, 'Priority 1: A2L').waitFor();

    await page.getByRole('button', { name: 'Back' }).click();
    await heading(page, 'A2L Configuration');
    await button(page, /^A2L Sensors/).click();
    await heading(page, 'A2L Sensor Configuration');
    await page.getByRole('region', { name: 'Cool Board 1 A2L Config' }).waitFor();
    expect(await page.getByRole('region', { name: /AHU Board/ }).count()).toBe(0);
  });

  it('edits the network settings on a copy and sends them once, unretained, on save', async () => {
    await button(page, /^Unit Settings/).click();
    await heading(page, 'Unit Settings');
    await button(page, /^Unit Manager/).click();
    await heading(page, 'Unit Manager');
    await button(page, /^Network Settings/).click();
    await heading(page, 'Network Settings');
    await button(page, 'DNS Server Address (Optional): 1.1.1.1, 8.8.8.8, dns.local + 2 more').waitFor();
    await pressGreyed(page, button(page, /^IPv4 Address/));
    await toast(page, 'To configure network settings, DHCP must be set to "manual"').waitFor();
    expect(await page.getByRole('dialog', { name: 'Enter IPv4 Address' }).count()).toBe(0);
    expect(await button(page, 'Save').isDisabled()).toBe(true);

    await button(page, 'Manual').click();
    await button(page, 'Netmask: 255.0.0.0').click();
    await typeOnPad(page, 'Enter Netmask', 1, '24');
    await button(page, 'Netmask: 255.255.255.0').waitFor();
    await page.screenshot({ path: join(SHOTS, 'config-network.png') });
    await button(page, 'Save').click();
    await toast(page, 'Network settings saved! This may take a few moments to implement.').waitFor();
    const [sent] = writes('Corvane/IPConfigChange');
    expect(sent).toMatchObject({ ptName: 'IP Config Change', retain: false });
    expect(JSON.parse(sent.payload)).toMatchObject({
      dhcp: false,
      netmask: '255.255.255.0',
      ip: '127.0.0.2',
    });
    expect(await button(page, 'Save').isDisabled()).toBe(true);
  });

  it('asks before leaving unsaved BBMD changes and writes the port as a number', async () => {
    await button(page, /^Unit Settings/).click();
    await heading(page, 'Unit Settings');
    await button(page, /^Unit Manager/).click();
    await heading(page, 'Unit Manager');
    await button(page, /^BACnet BBMD Network/).click();
    await heading(page, 'BACnet BBMD Network');
    await button(page, 'Network Port: 47808').click();
    await typeOnPad(page, 'Enter Network Port', 1, '9');
    await button(page, 'Network Port: 47809').waitFor();

    await page.getByRole('button', { name: 'Back' }).click();
    const ask = page.getByRole('dialog', { name: 'Unsaved Changes' });
    await ask.waitFor();
    await ask.getByRole('button', { name: 'Stay' }).click();
    await ask.waitFor({ state: 'detached' });
    await page.screenshot({ path: join(SHOTS, 'config-bbmd.png') });
    await button(page, 'Save').click();
    await toast(page, 'BBMD Network settings saved!').waitFor();
    expect(writes('cfg/i/gc/bacnetConfig/ip/foreignDevice/BBMDIP')).toMatchObject([
      { payload: '"127.0.0.9"', ptName: 'BBMD IPv4 Address' },
    ]);
    expect(writes('cfg/i/gc/bacnetConfig/ip/foreignDevice/BBMDPort')).toMatchObject([
      { payload: '47809', ptName: 'Network Port' },
    ]);
  });

  // Last: a refrigeration write makes the unit report unapplied changes on the main menu.
  it('sets a setpoint to its default from the info panel, once', async () => {
    await button(page, /^Cooling/).click();
    await heading(page, 'Cooling');
    await button(page, /^Setpoints/).click();
    await heading(page, 'Cooling Setpoints');
    await expect.poll(() => button(page, /Comp Stage Up Timer/).textContent()).toContain('7 min');
    await button(page, 'Setpoint Info').click();
    const info = page.getByRole('dialog', { name: 'Setpoint Info' });
    await info.waitFor();
    expect(await info.textContent()).toMatch(/1min.*Min Setpoint.*5min.*Set to Default.*15min.*Max Setpoint/);
    await page.screenshot({ path: join(SHOTS, 'config-setpoint-info.png') });
    await info.getByRole('button', { name: 'Set to Default' }).click();
    await toast(page, 'Default value set successfully!').waitFor();
    expect(writes('cfg/i/refrig/staging/StageUpDelay')).toMatchObject([
      { payload: '300', ptName: 'Cooling Setpoints: Compressor Stage Up Timer (Default)' },
    ]);
    await expect.poll(() => button(page, /Comp Stage Up Timer/).textContent()).toContain('5 min');

    await button(page, /Compressor Minimum Run Time/).click();
    await button(page, 'Setpoint Info').click();
    await page
      .getByRole('dialog', { name: 'Setpoint Info' })
      .getByRole('button', { name: 'Set to Default' })
      .click();
    await toast(page, 'Already at default value').waitFor();
    expect(writes('cfg/i/gc/refrigConfig/minRunTimeMinutes')).toEqual([]);
  });
});
