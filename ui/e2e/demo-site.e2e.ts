import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import type { BrowserContext, Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { launchBrowser, shootBothThemes } from './browser';
import { toast } from './config-flow';
import { devSettingsEnv, realBackendAvailable, startRealBackend, type RealBackend } from './real-backend';
import { runAddress, startDemoSite, type DemoSite } from './unit-peers';

// The console against the demo's site of simulated units (tests/peers/demo_site.py), as a
// newcomer sees it in a browser: each unit named by its nickname everywhere, the group
// cards with live values in °C, its I/O boards with their points (the tab, a pop-out and
// the Custom tab), a setpoint changed and applied with the unit's result, the
// pages of its sensors, application type, compressor drives and circuits, a schedule day
// edited and read back from the unit, the unit's users listed after signing in from the
// Users tab (which stays on that tab and that unit throughout, on two units), its alarm and audit history, its trend history drawn
// in device mode with the download's progress and exported through the page's own path
// chooser (as CSV and as a native package, and a save the console cannot write says why),
// each unit's own trend history as the units are opened in turn from the Trend Logs tab
// and from another tab, the native package opened again in file mode, and the unit left
// out of the group found by Discover Devices, with the honest word that the network scan
// itself did not run.

const SHOTS = join(process.env.CORVANE_E2E_OUT ?? join(tmpdir(), 'corvane-ui-e2e'), 'demo-site');
const LINK_MS = 60_000;
// The groups file names the units otherwise than they name themselves.
const SAVED_NAMES = ['Unit A', 'Unit B', 'Unit C'];

/** A trend answer as its points, "<data point> <timestamp ms>=<value>". */
type TrendAnswer = { ok: true; points: Set<string> } | { ok: false; error: string };

/** Keeps, per unit, the main page's answers to its device trend queries in `answers`. */
function watchTrendQueries(page: Page, answers: Map<string, TrendAnswer[]>) {
  const asked = new Map<number, string>();
  page.on('websocket', (socket) => {
    if (new URL(socket.url()).searchParams.get('label') !== 'main') return;
    socket.on('framesent', ({ payload }) => {
      const call = JSON.parse(String(payload)) as {
        id?: number;
        cmd?: string;
        args?: { request?: { deviceId?: string } };
      };
      if (call.cmd === 'query_device_trend_data' && typeof call.id === 'number')
        asked.set(call.id, call.args?.request?.deviceId ?? '');
    });
    socket.on('framereceived', ({ payload }) => {
      const reply = JSON.parse(String(payload)) as {
        id?: number;
        ok?: boolean;
        value?: { column_name: string; data: { timestamp_ms: number; value: number }[] }[];
        error?: unknown;
      };
      const unit = typeof reply.id === 'number' ? asked.get(reply.id) : undefined;
      if (unit === undefined) return;
      asked.delete(reply.id!);
      const answer: TrendAnswer = reply.ok
        ? {
            ok: true,
            points: new Set(
              (reply.value ?? []).flatMap((s) =>
                s.data.map((p) => `${s.column_name} ${p.timestamp_ms}=${p.value}`),
              ),
            ),
          }
        : { ok: false, error: String(reply.error) };
      answers.set(unit, [...(answers.get(unit) ?? []), answer]);
    });
  });
}

/** Of the data points and times that `a` and `b` both answer, how many, and the share of
 * them with the same value in both: a unit's history has one value at each time, however
 * far its graph's window has moved on between the two answers. */
function agreement(a: Set<string>, b: Set<string>) {
  const valueAt = (points: Set<string>) =>
    new Map([...points].map((p) => [p.slice(0, p.lastIndexOf('=')), p.slice(p.lastIndexOf('=') + 1)]));
  const first = valueAt(a);
  const second = valueAt(b);
  const common = [...first.keys()].filter((key) => second.has(key));
  const same = common.filter((key) => first.get(key) === second.get(key)).length;
  return { common: common.length, same: same / Math.max(1, common.length) };
}

describe.skipIf(!realBackendAvailable())("the demo's units through the console", () => {
  let site: DemoSite;
  let backend: RealBackend;
  let context: BrowserContext;
  let close: () => Promise<void>;
  let page: Page;
  const exports = mkdtempSync(join(tmpdir(), 'corvane-demo-export-'));
  const errors: string[] = [];
  const trendAnswers = new Map<string, TrendAnswer[]>();

  beforeAll(async () => {
    mkdirSync(SHOTS, { recursive: true });
    site = await startDemoSite(4);
    backend = await startRealBackend({
      ...devSettingsEnv(site.material),
      CORVANE_SETTINGS_FILE: join(site.material, 'console-settings.json'),
      CORVANE_OTG_DEVICE_ADDRESS: runAddress(77, 254),
      CORVANE_DISCOVERY_MOCK: site.discovery_mock,
    });
    const admin = site.logins[0];
    const devices = site.units.slice(0, 3).map((u, n) => ({
      id: u.id,
      name: SAVED_NAMES[n],
      ip_address: u.ip,
      username: admin.username,
      password: admin.password,
    }));
    await backend.invoke('save_groups', {
      groupsData: { groups: [{ id: 'demo-site', name: 'Demo Site', is_favorite: true, devices }] },
    });
    ({ context, close } = await launchBrowser());
    page = await context.newPage();
    page.on('pageerror', (e) => errors.push(String(e)));
    watchTrendQueries(page, trendAnswers);
  }, 240_000);

  afterAll(async () => {
    await close?.();
    await backend?.close();
    await site?.close();
    rmSync(exports, { recursive: true, force: true });
  });

  const status = (id: string) =>
    page.locator(`.device-row[data-device-id="${id}"] .device-status-dot`).getAttribute('aria-label');
  const card = (id: string) => page.locator(`.widget-card[data-device-id="${id}"]`);
  const text = (locator: ReturnType<Page['locator']>) =>
    locator.textContent({ timeout: 1000 }).catch(() => '') as Promise<string | null>;
  const nativePackage = join(exports, 'rooftop.corvane');
  /** Waits until the unit's graphs are drawn from an answer for it, and no load failed. */
  const trendsDrawn = async (id: string, before = 0) => {
    const loading = page.locator('.historical-widget-grid .graph-loading');
    await expect
      .poll(() => trendAnswers.get(id)?.slice(before).at(-1), { timeout: 90_000 })
      .toMatchObject({ ok: true });
    await expect.poll(() => loading.count(), { timeout: 90_000 }).toBe(0);
    await page.locator('.historical-widget-grid .graph-plot canvas').first().waitFor();
    expect(trendAnswers.get(id)!.filter((a) => !a.ok)).toEqual([]);
    expect(await page.locator('.toast', { hasText: "Couldn't load graph data" }).count()).toBe(0);
  };
  const openUnit = async (name: string, tab: string) => {
    await page
      .getByRole('button', { name: new RegExp(`^${name}`) })
      .first()
      .click();
    await page.getByRole('tab', { name: tab }).click({ timeout: 60_000 });
  };

  it('names each unit by its own nickname and shows its live Space Temp in °C on the group card', async () => {
    await page.goto(backend.url);
    await page.getByRole('status', { name: 'Starting' }).waitFor({ state: 'detached', timeout: 20_000 });
    await page.getByRole('button', { name: /^Demo Site/ }).click();
    await page.getByRole('heading', { name: 'Demo Site Monitoring' }).waitFor({ timeout: 20_000 });
    for (const unit of site.units.slice(0, 3))
      await expect.poll(() => status(unit.id), { timeout: LINK_MS }).toMatch(/^Good/);

    const settings = page.getByRole('button', { name: 'Open settings' });
    await settings.click();
    await page.getByRole('dialog', { name: 'User preferences' }).getByRole('radio', { name: '°C' }).click();
    await page.keyboard.press('Escape');

    // One name per unit: the side bar, the card and the groups file all take the unit's.
    for (const unit of site.units.slice(0, 3)) {
      await expect
        .poll(() => text(page.locator(`.device-row[data-device-id="${unit.id}"] .device-name`)))
        .toBe(unit.name);
      await expect
        .poll(() => text(card(unit.id).locator('.device-card-name')), { timeout: 20_000 })
        .toBe(unit.name);
    }
    const saved = async () =>
      (
        JSON.parse(String(await backend.invoke('get_groups'))) as {
          groups: { devices: { name: string }[] }[];
        }
      ).groups
        .flatMap((g) => g.devices)
        .map((d) => d.name);
    await expect.poll(saved, { timeout: 20_000 }).toEqual(site.units.slice(0, 3).map((u) => u.name));

    // A space near 72 °F reads about 22 °C, and it moves.
    const reading = card(site.units[0].id).locator('.device-card-temperature');
    await expect.poll(() => text(reading), { timeout: 20_000 }).toMatch(/Space Temp\s*2\d\.\d\s*°C/);
    const first = await text(reading);
    await expect.poll(() => text(reading), { timeout: 20_000 }).not.toBe(first);
    await shootBothThemes(page, SHOTS, 'group-cards');
  }, 180_000);

  it("shows the unit's heat stage and I/O boards with their pins' states and values, popped out and on the Custom tab", async () => {
    await openUnit(site.units[0].name, 'Monitoring');
    // The heating table shows the unit's heat stage at once, not a long "Loading data...".
    await page.getByRole('tab', { name: 'Heating' }).click();
    await page
      .getByRole('table', { name: 'Heating Table' })
      .getByRole('cell', { name: 'Gas Heat' })
      .waitFor({ timeout: 5000 });
    await page.getByRole('tab', { name: 'I/O Boards' }).click();
    const boards = page.locator('.widget-tile[data-type="ioboard"]');
    await expect
      .poll(() => boards.evaluateAll((tiles) => tiles.map((t) => (t as HTMLElement).dataset.widgetId)), {
        timeout: 30_000,
      })
      .toEqual(['ioboard-powerComm-1', 'ioboard-airHandler-1', 'ioboard-cooling-1', 'ioboard-heating-1']);
    // A pin's row: the point's state, the voltage at the pin and the live value it measures.
    const airHandler = page.locator('.widget-tile[data-widget-id="ioboard-airHandler-1"]');
    const cells = (board: ReturnType<Page['locator']>, name: string) =>
      board
        .locator('tbody tr', { has: board.page().locator('td.io-board-name', { hasText: name }) })
        .locator('td')
        .allTextContents();
    await expect
      .poll(() => cells(airHandler, 'Supply Air Temp'), { timeout: 20_000 })
      .toEqual(['AIN1', 'Supply Air Temp', 'On', '2.84 V', expect.stringMatching(/^1\d\.\d\d$/)]);
    await expect
      .poll(() => cells(airHandler, 'Smoke Detector'))
      .toEqual(['BIN1', 'Smoke Detector', 'Off', '--', '--']);
    // The drive's speed shares its pin with its run command.
    await expect
      .poll(() => cells(airHandler, 'Supply Fan Speed'))
      .toEqual(['', 'Supply Fan Speed', 'On', '--', expect.stringMatching(/^\d+\.\d\d$/)]);
    await shootBothThemes(page, SHOTS, 'io-boards');

    // Popped out, the board shows the same points on the values it was handed.
    const opened = context.waitForEvent('page');
    await airHandler.getByRole('button', { name: 'Pop out widget' }).click();
    const popup = await opened;
    const popped = popup.locator('.io-board-table');
    await expect
      .poll(() => cells(popped, 'Proof of H2O'), { timeout: 20_000 })
      .toEqual(['BIN2', 'Proof of H2O', 'On', '--', '--']);
    await popup.close();

    // The unit with a KX-5RN board shows it after its own boards, also on the Custom tab.
    await openUnit(site.units[1].name, 'Monitoring');
    await page.getByRole('tab', { name: 'I/O Boards' }).click();
    const kx5rn = page.locator('.widget-tile[data-widget-id="ioboard-kx5rn-1"]');
    await expect
      .poll(() => cells(kx5rn, 'COOLING - Y'), { timeout: 30_000 })
      .toEqual(['Y', 'COOLING - Y', 'On', '--', '--']);
    await page.getByRole('tab', { name: 'Custom' }).click();
    await page.getByRole('button', { name: '+ Add Widget' }).click();
    await page
      .getByRole('dialog', { name: 'Add a widget' })
      .getByRole('button', { name: /^I\/O Board/ })
      .click();
    const dialog = page.getByRole('dialog', { name: 'New I/O Board' });
    await dialog.getByRole('combobox').selectOption({ label: 'Cooling Board 1' });
    await dialog.getByRole('button', { name: 'Add Widget' }).click();
    const added = page.locator('.widget-tile[data-type="ioboard"]', { hasText: 'Cooling Board 1' });
    await expect
      .poll(() => cells(added, 'Condenser Fan Signal'), { timeout: 20_000 })
      .toEqual(['VFD3', 'Condenser Fan Signal', 'On', '6.10 V', '--']);
    await expect
      .poll(() => cells(added, 'Compressor A1 Speed'))
      .toEqual(['VFD1', 'Compressor A1 Speed', 'On', '--', expect.stringMatching(/^\d+\.\d\d$/)]);
    await shootBothThemes(page, SHOTS, 'custom-io-board');
  }, 180_000);

  it('changes a setpoint, applies the configuration and shows the unit result', async () => {
    await openUnit(site.units[0].name, 'Config');
    await page.getByRole('heading', { name: 'Unit Configuration' }).waitFor({ timeout: 30_000 });
    await page.getByRole('button', { name: /^Cooling/ }).click();
    await page.getByRole('heading', { name: 'Cooling' }).waitFor();
    await page.getByRole('button', { name: /^Setpoints/ }).click();
    await page.getByRole('heading', { name: 'Cooling Setpoints' }).waitFor();
    const timer = page.getByRole('button', { name: /Comp Stage Up Timer/ });
    await expect.poll(() => timer.textContent(), { timeout: 15_000 }).toContain('5 min');
    await page.getByRole('button', { name: 'Enter value' }).click();
    const pad = page.getByRole('dialog', { name: 'Comp Stage Up Timer' });
    for (const key of ['Backspace', '7']) await pad.getByRole('button', { name: key, exact: true }).click();
    await pad.getByRole('button', { name: 'Save' }).click();
    await toast(page, 'Setpoint Change Success!').waitFor({ timeout: 10_000 });

    await page.getByRole('button', { name: 'Main Menu' }).click();
    await page.getByRole('heading', { name: 'Unit Configuration' }).waitFor();
    // The unit holds the change as pending until it is applied.
    const apply = page.getByRole('button', { name: 'Apply Config' });
    await expect.poll(() => apply.getAttribute('aria-disabled'), { timeout: 15_000 }).toBeNull();
    const notice = page.getByRole('dialog', { name: 'Unapplied Config' });
    await notice
      .waitFor({ timeout: 3000 })
      .then(() => notice.getByRole('button', { name: 'Continue' }).click())
      .catch(() => {});
    await apply.click();
    await page
      .getByRole('dialog', { name: 'Apply Configuration' })
      .getByRole('button', { name: 'Apply' })
      .click();
    await toast(page, 'Configuration applied').waitFor({ timeout: 15_000 });
    await page.getByRole('button', { name: 'Last Result' }).click();
    const result = page.getByRole('dialog', { name: 'Config Result' });
    await result.getByText('Status: Success').waitFor({ timeout: 10_000 });
    await result.getByText('Configuration applied').waitFor();
    await shootBothThemes(page, SHOTS, 'config-result');
    await result.getByRole('button', { name: 'Close' }).click();

    // Read back from the unit: the setpoint page shows what it now holds.
    await page.getByRole('button', { name: /^Cooling/ }).click();
    await page.getByRole('button', { name: /^Setpoints/ }).click();
    await expect.poll(() => timer.textContent(), { timeout: 15_000 }).toContain('7 min');
  }, 180_000);

  it('shows the pages of what the unit configures, and says so on a page that has nothing', async () => {
    const title = (name: string) => page.getByRole('heading', { name, exact: true });
    // A press just after a page opened is taken for a second press: press until it opens.
    const press = async (name: string, opens: ReturnType<Page['locator']>) => {
      const button = page.getByRole('button', { name: new RegExp(`^${name.replace(/[().]/g, '\\$&')}`) });
      await expect
        .poll(
          async () => {
            if (await opens.count()) return true;
            await button.first().click({ timeout: 10_000 });
            return opens.waitFor({ timeout: 1000 }).then(
              () => true,
              () => false,
            );
          },
          { timeout: 30_000 },
        )
        .toBe(true);
    };
    /** From the main menu along entries, each to the page it is titled by. */
    const go = async (...steps: [string, string][]) => {
      await press('Main Menu', title('Unit Configuration'));
      for (const [entry, opens] of steps) await press(entry, title(opens));
    };
    const radio = (name: string) => page.getByRole('button', { name: `${name} (selected)` });

    await go(
      ['Sensors', 'Sensors'],
      ['Calibration', 'Calibration'],
      ['Space Sensors', 'Space Sensors Calibration'],
      ['Sensor 1', 'Space Sensor 1 Calibration'],
    );
    const rh = page.getByRole('button', { name: /^RH Offset/ });
    await expect.poll(() => rh.textContent(), { timeout: 15_000 }).toContain('2 %');
    await shootBothThemes(page, SHOTS, 'sensor-calibration');
    await go(['Sensors', 'Sensors'], ['Space Sensors', 'Space Sensor Type']);
    await radio('TS Space').waitFor({ timeout: 15_000 });

    // The list names the application type its page selects.
    await go(['Unit Settings', 'Unit Settings']);
    const appType = page.getByRole('button', { name: /^Application Type/ });
    await expect
      .poll(() => appType.textContent(), { timeout: 15_000 })
      .toBe('Application TypeSpace Control - Standard');
    await shootBothThemes(page, SHOTS, 'unit-settings');
    await press('Application Type', title('Application Type'));
    await radio('Space Control - Standard').waitFor({ timeout: 15_000 });
    await shootBothThemes(page, SHOTS, 'application-type');

    // A compressor port's drive, behind the port's compressor.
    await go(
      ['Boards', 'Boards'],
      ['Cooling Board', 'Cooling Board Count'],
      ['Open 1 Board', 'Cooling Boards'],
      ['Board 1', 'Cooling Board 1'],
      ['Refrigeration Port 1', 'Refrigeration Port 1'],
    );
    await press('Open Single Comp.', page.getByRole('button', { name: /^Drive/ }));
    await press('Drive', title('VFD 1: Compressor'));
    const portType = page.getByRole('button', { name: /^Port Type/ });
    await expect.poll(() => portType.textContent(), { timeout: 15_000 }).toContain('Communicating');
    await shootBothThemes(page, SHOTS, 'compressor-drive');

    await go(
      ['Cooling', 'Cooling'],
      ['Circuit(s)', 'Cooling Circuits'],
      ['Circuit A', 'Circuit A'],
      ['Proof of H2O', 'Proof of H2O'],
    );
    await radio('Air Handler Board 1, BIN 2').waitFor({ timeout: 15_000 });

    // A radio page and a setpoint page with nothing to offer say the same.
    const empty: [string, string][][] = [
      [['Filters', 'Filter Selection']],
      [
        ['Heating', 'Heating'],
        ['Setpoints', 'Global Setpoints'],
      ],
    ];
    for (const steps of empty) {
      await go(...steps);
      await page.getByText('No options available, please check your configuration.').waitFor();
    }
  }, 120_000);

  it('edits a schedule day and reads it back from the unit', async () => {
    await page.getByRole('tab', { name: 'Schedule' }).click({ timeout: 30_000 });
    await page.getByRole('heading', { name: 'Weekly Schedule' }).waitFor({ timeout: 20_000 });
    const row = (day: string) => page.locator('.schedule-row', { hasText: day });
    await expect.poll(() => row('Monday').textContent(), { timeout: 15_000 }).toContain('6:00 AM - 6:00 PM');
    await page.getByRole('button', { name: 'Edit Tuesday' }).click();
    const dialog = page.getByRole('dialog', { name: 'Edit Tuesday Schedule' });
    await dialog.getByRole('checkbox', { name: '24 Hour Occupied' }).check();
    await dialog.getByRole('button', { name: 'Save Schedule' }).click();
    await page
      .locator('.toast', { hasText: 'Tuesday schedule saved successfully' })
      .waitFor({ timeout: 10_000 });

    // Away and back: the page asks the unit again, and the unit has the new day.
    await page.getByRole('tab', { name: 'Monitoring' }).click();
    await page.getByRole('tab', { name: 'Schedule' }).click();
    await page.getByRole('heading', { name: 'Weekly Schedule' }).waitFor({ timeout: 20_000 });
    await expect.poll(() => row('Tuesday').textContent(), { timeout: 15_000 }).toContain('24 Hour Occupied');
    expect(await row('Monday').textContent()).toContain('6:00 AM - 6:00 PM');
    await shootBothThemes(page, SHOTS, 'schedule');
  }, 120_000);

  it('lists the unit users once the operator signs in where the page says, and stays on the tab', async () => {
    const usersTab = page.getByRole('tab', { name: 'Users', selected: true });
    const listed = () =>
      page
        .locator('.users-row')
        .evaluateAll((rows) => rows.map((r) => (r as HTMLElement).dataset.username ?? ''));
    /** Signs in from the unit's Users tab: the tab and the unit stay selected throughout. */
    const signInFromUsersTab = async (unit: (typeof site.units)[number], shots?: string) => {
      const selected = page.locator(`.device-row.selected[data-device-id="${unit.id}"]`);
      const onTab = async () => [await usersTab.count(), await selected.count()];
      await page.getByRole('heading', { name: 'User Management' }).waitFor({ timeout: 20_000 });
      const problem = page.locator('.users-error');
      await problem.getByText('No active session. Please sign in again.').waitFor({ timeout: 20_000 });
      if (shots) await shootBothThemes(page, SHOTS, `${shots}-no-session`);
      await problem.getByRole('button', { name: 'Log in' }).click();
      const signIn = page.getByRole('dialog', { name: 'Re-sign in' });
      await signIn.waitFor();
      expect(await onTab()).toEqual([1, 1]);
      await signIn.getByLabel('Username').fill(site.logins[0].username);
      await signIn.getByLabel('Password', { exact: true }).fill(site.logins[0].password);
      expect(await onTab()).toEqual([1, 1]);
      await signIn.getByRole('button', { name: 'Update' }).click();
      await page
        .locator('.toast', { hasText: 'Device re-authenticated successfully' })
        .waitFor({ timeout: 60_000 });
      await signIn.waitFor({ state: 'detached' });
      await expect.poll(onTab, { timeout: 30_000 }).toEqual([1, 1]);
      await page.getByRole('heading', { name: 'User Management' }).waitFor({ timeout: 20_000 });
      await expect.poll(listed, { timeout: 20_000 }).toEqual(['admin', 'tech']);
      expect(await onTab()).toEqual([1, 1]);
    };

    // The first unit signed into in this run, then a second one.
    await page.getByRole('tab', { name: 'Users' }).click({ timeout: 30_000 });
    await signInFromUsersTab(site.units[0], 'users');
    await shootBothThemes(page, SHOTS, 'users');
    await openUnit(site.units[1].name, 'Users');
    await signInFromUsersTab(site.units[1]);
    // Back to the first unit, for the flows that follow; its session holds.
    await openUnit(site.units[0].name, 'Users');
    await expect.poll(listed, { timeout: 20_000 }).toEqual(['admin', 'tech']);
  }, 240_000);

  it('lists the alarm and audit history the unit trend server keeps', async () => {
    await page.getByRole('tab', { name: 'Notifications' }).click();
    await page
      .getByRole('heading', { name: /Live & Historical Notifications$/ })
      .waitFor({ timeout: 20_000 });
    await page.getByRole('button', { name: /^Historical/ }).click();
    await expect
      .poll(() => page.locator('.notification-row .notification-name').allTextContents(), { timeout: 30_000 })
      .toEqual(expect.arrayContaining(['Filter Dirty', 'High Discharge Pressure']));
    await page.getByRole('tab', { name: 'Audit Log' }).click();
    await expect
      .poll(() => page.locator('.audit-table tbody').textContent(), { timeout: 30_000 })
      .toContain('Outside Air Setpoints: Occupied Cooling Setpoint');
  }, 120_000);

  it("draws the unit's trend history in device mode and exports it through the page's path chooser", async () => {
    await page.getByRole('tab', { name: 'Trend Logs' }).click();
    await page
      .locator('.toast', { hasText: /Trend logs connected: \d+ data points available\./ })
      .waitFor({ timeout: 30_000 });
    await page.locator('.historical-widget-grid .graph-plot canvas').first().waitFor({ timeout: 60_000 });
    await expect.poll(() => page.locator('.historical-legend').first().textContent()).toMatch(/Temp/);
    // The chunks come from the unit's trend server, the loading view says how many of
    // them are in, and then they are drawn.
    await page
      .locator('.historical-widget-grid .graph-loading', { hasText: /Downloaded \d+ of \d+ trend chunks/ })
      .first()
      .waitFor({ timeout: 30_000 });
    await shootBothThemes(page, SHOTS, 'trend-logs-loading');
    await trendsDrawn(site.units[0].id);
    await shootBothThemes(page, SHOTS, 'trend-logs');

    await page.getByRole('button', { name: 'More actions' }).click();
    await page.getByRole('menuitem', { name: 'Export Data' }).click();
    const exportDialog = page.getByRole('dialog', { name: 'Export Trend Data' });
    await exportDialog.getByRole('button', { name: 'Export CSV' }).click({ timeout: 20_000 });
    // No scripted answer here: the page asks where to save, on the console's machine.
    const chooser = page.getByRole('dialog', { name: 'Export trend data as CSV' });
    await chooser.waitFor({ timeout: 10_000 });
    const path = chooser.getByLabel('Path');
    expect(await path.inputValue()).toMatch(/_trend_export_.*\.csv$/);
    await path.fill('trend.csv');
    await chooser.getByRole('button', { name: 'Save' }).click();
    await chooser.getByText('Enter a full path, from /: trend.csv').waitFor();
    await shootBothThemes(page, SHOTS, 'path-chooser');
    const target = join(exports, 'rooftop-trend.csv');
    await path.fill(target);
    await chooser.getByRole('button', { name: 'Save' }).click();
    await chooser.waitFor({ state: 'detached' });
    await exportDialog
      .getByText(/Exported \d+ rows x \d+ columns successfully\./)
      .waitFor({ timeout: 60_000 });
    expect(existsSync(target)).toBe(true);
    expect(readFileSync(target, 'utf8').split('\n')[0]).toMatch(/Space Temp/);
    await shootBothThemes(page, SHOTS, 'trend-export');
    await exportDialog.getByRole('button', { name: 'Close' }).first().click();
    await exportDialog.waitFor({ state: 'detached' });

    // A save the console cannot write says why, and offers no retry that cannot help.
    await page.getByRole('button', { name: 'More actions' }).click();
    await page.getByRole('menuitem', { name: 'Export Data' }).click();
    await exportDialog.getByRole('button', { name: 'Export CSV' }).click({ timeout: 20_000 });
    await chooser.waitFor({ timeout: 10_000 });
    expect(await path.inputValue()).toMatch(new RegExp(`^${exports}/[^/]+\\.csv$`));
    await path.fill('/proc/rooftop-trend.csv');
    await chooser.getByRole('button', { name: 'Save' }).click();
    const failure = page.locator('.toast', { hasText: "Couldn't export the data." });
    await failure.waitFor({ timeout: 30_000 });
    expect(await failure.textContent()).toMatch(/No such file or directory/);
    expect(await failure.textContent()).not.toContain('Try again');

    // The native package: the next chooser starts where the last save succeeded.
    await exportDialog.getByRole('radio', { name: 'Corvane Native Format' }).click();
    await exportDialog.getByRole('button', { name: 'Export Native Format' }).click();
    const nativeChooser = page.getByRole('dialog', { name: 'Export Corvane Native Format' });
    await nativeChooser.waitFor({ timeout: 10_000 });
    const nativePath = nativeChooser.getByLabel('Path');
    expect(await nativePath.inputValue()).toMatch(new RegExp(`^${exports}/[^/]+_corvane_native\\.corvane$`));
    await nativePath.fill(nativePackage);
    await nativeChooser.getByRole('button', { name: 'Save' }).click();
    // A failure's toast ends the wait at once, and the test says why.
    const exported = exportDialog.getByText(
      /Exported .+ in Corvane Native Format \(\d+ files\) successfully\./,
    );
    const refused = page.locator('.toast', { hasText: "Couldn't export the Corvane Native Format file." });
    await exported.or(refused).first().waitFor({ timeout: 90_000 });
    expect(await refused.allTextContents()).toEqual([]);
    expect(existsSync(nativePackage)).toBe(true);
    await exportDialog.getByRole('button', { name: 'Close' }).first().click();
    await exportDialog.waitFor({ state: 'detached' });
  }, 240_000);

  it("draws each unit's own trend history as the units are opened in turn, on the tab and from another", async () => {
    // On the Trend Logs tab, another unit; then from the monitoring tab a third; then the
    // first again on the Trend Logs tab.
    /** The points of the unit's answers from the `from`th on. */
    const pointsOf = (id: string, from: number) =>
      new Set((trendAnswers.get(id) ?? []).slice(from).flatMap((a) => (a.ok ? [...a.points] : [])));
    const firstLoad = pointsOf(site.units[0].id, 0);
    const loads = new Map<string, Set<string>>();
    for (const [unit, from] of [
      [site.units[1], 'Trend Logs'],
      [site.units[2], 'Monitoring'],
      [site.units[0], 'Trend Logs'],
    ] as const) {
      if (from === 'Monitoring') await page.getByRole('tab', { name: 'Monitoring' }).click();
      const before = trendAnswers.get(unit.id)?.length ?? 0;
      await openUnit(unit.name, 'Trend Logs');
      await page.getByRole('tab', { name: 'Trend Logs', selected: true }).waitFor();
      await trendsDrawn(unit.id, before);
      loads.set(unit.id, pointsOf(unit.id, before));
    }
    const again = loads.get(site.units[0].id)!;
    const other = loads.get(site.units[1].id)!;
    // The first unit's graphs show its own values again: at each time both answers hold,
    // the same value. The second unit's differ at most of their common times (its on and
    // off points may agree with the first's).
    const own = agreement(firstLoad, again);
    expect(own.common).toBeGreaterThan(10);
    expect(own.same).toBe(1);
    const others = agreement(other, again);
    if (others.common > 10) expect(others.same).toBeLessThan(0.8);
    await shootBothThemes(page, SHOTS, 'trend-logs-again');
  }, 240_000);

  it('opens the exported native package again as a dataset in file mode', async () => {
    await page.getByRole('tablist', { name: 'Trend log source' }).getByRole('tab', { name: 'File' }).click();
    await page.getByRole('button', { name: 'Upload Data' }).click({ timeout: 20_000 });
    const dialog = page.getByRole('dialog', { name: 'Import Data' });
    await dialog.getByRole('radio', { name: 'Corvane Native Format' }).click();
    await dialog.getByRole('button', { name: 'Select .corvane File' }).click();
    const chooser = page.getByRole('dialog', { name: 'Select Corvane Native Format package' });
    await chooser.waitFor({ timeout: 10_000 });
    await chooser.getByLabel('Path').fill(nativePackage);
    await chooser.getByRole('button', { name: 'Open' }).click();
    await page
      .locator('.toast', { hasText: /Imported [\d,]+ values across \d+ data points/ })
      .waitFor({ timeout: 90_000 });
    await dialog.getByText(/Native • \d+ data points/).waitFor();
    await dialog.getByRole('button', { name: 'Done' }).click();
    await page.locator('.historical-widget-grid .graph-plot canvas').first().waitFor({ timeout: 30_000 });
    await shootBothThemes(page, SHOTS, 'trend-logs-native');
  }, 180_000);

  it('finds the unit left out of the group, and says the network scan itself could not run', async () => {
    const spare = site.units[3];
    await page.getByRole('button', { name: 'Options for group Demo Site' }).click();
    await page.getByRole('menuitem', { name: 'Discover Devices' }).click();
    const discover = page.getByRole('dialog', { name: 'Discover Devices' });
    await discover.getByText('The network scan could not run', { exact: true }).waitFor({ timeout: 20_000 });
    await discover
      .getByRole('alert')
      .getByText(/dial refused in test mode/)
      .waitFor();
    expect(await discover.getByRole('listitem').allTextContents()).toEqual([
      expect.stringContaining(`RTU-10 (${spare.serial})${spare.ip}`),
    ]);
    await shootBothThemes(page, SHOTS, 'discover');
    await discover.getByRole('button', { name: 'Close' }).click();
    expect(errors).toEqual([]);
  }, 60_000);
});
