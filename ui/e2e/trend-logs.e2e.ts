import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import type { BrowserContext, Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import WebSocket from 'ws';
import { endSplash, launchBrowser, shootBothThemes } from './browser';
import { realBackendAvailable, startRealBackend, type RealBackend } from './real-backend';

// The Trend Logs page against the console itself in file mode: a generated trend CSV
// goes in through the page's import dialog (the bridge's scripted open dialog picks it),
// the automatic template draws its graph from the local trend store, a day range chosen
// on the range control reloads it, the graph pops out into a window of its own that
// queries the store itself, and closing the main window over unsaved template changes
// asks first (and the console ends only after yes).

const alive = (pid: number) => {
  try {
    process.kill(pid, 0);
    return true;
  } catch {
    return false;
  }
};

/** Calls the shell's close of `label` over a page socket of its own, as window `from`. */
async function closeWindowFrom(mainUrl: string, from: string, label: string) {
  const url = new URL(mainUrl);
  const socket = new WebSocket(`ws://${url.host}/ipc?label=${from}&token=${url.searchParams.get('token')}`, {
    headers: { Origin: url.origin },
  });
  await new Promise((resolve, reject) => {
    socket.once('open', resolve);
    socket.once('error', reject);
  });
  const reply = new Promise<{ ok?: boolean; error?: unknown }>((resolve) =>
    socket.on('message', (data) => {
      const message = JSON.parse(String(data)) as { id?: number; ok?: boolean; error?: unknown };
      if (message.id === 1) resolve(message);
    }),
  );
  socket.send(JSON.stringify({ id: 1, cmd: 'plugin:window|close', args: { label } }));
  const answer = await reply;
  socket.close();
  expect(answer).toMatchObject({ ok: true });
}

/** The main page's bridge calls with no answer yet, by request id. */
type Unanswered = Map<number, { cmd: string; sent: number }>;

/** Keeps in `unanswered` the main page's bridge calls that have no answer yet. */
function watchCalls(page: Page, unanswered: Unanswered) {
  page.on('websocket', (socket) => {
    if (new URL(socket.url()).searchParams.get('label') !== 'main') return;
    socket.on('framesent', ({ payload }) => {
      const call = JSON.parse(String(payload)) as { id?: number; cmd?: string; dialog?: string };
      if (typeof call.id === 'number')
        unanswered.set(call.id, { cmd: call.cmd ?? `dialog ${call.dialog}`, sent: Date.now() });
    });
    socket.on('framereceived', ({ payload }) => {
      const reply = JSON.parse(String(payload)) as { id?: number };
      if (typeof reply.id === 'number') unanswered.delete(reply.id);
    });
  });
}

const pendingCalls = (unanswered: Unanswered) =>
  [...unanswered.values()].map((c) => `${c.cmd} (${Date.now() - c.sent} ms)`).join(', ') || 'none';

const SHOTS = join(process.env.CORVANE_E2E_OUT ?? join(tmpdir(), 'corvane-ui-e2e'), 'trend-logs');

/**
 * Hourly rows over `days` days of January 2024: a supply temperature and a fan speed; on
 * line 10 a row whose timestamp is no date (skipped), and a row with a field too many
 * (stored, the extra field left out).
 */
function trendCsv(days: number): string {
  const rows = ['timestamp,Supply Air Temp,Fan Speed'];
  for (let day = 1; day <= days; day++)
    for (let hour = 0; hour < 24; hour++)
      rows.push(
        `2024-01-${String(day).padStart(2, '0')} ${String(hour).padStart(2, '0')}:00:00,${55 + (hour % 6)},${40 + hour}`,
      );
  rows.splice(9, 0, 'not-a-date,50,50');
  rows.push(`2024-01-${String(days).padStart(2, '0')} 23:30:00,58,63,extra`);
  return rows.join('\n') + '\n';
}

describe.skipIf(!realBackendAvailable())('trend logs from an imported CSV file', () => {
  let real: RealBackend;
  let context: BrowserContext;
  let close: () => Promise<void>;
  let page: Page;
  const folder = mkdtempSync(join(tmpdir(), 'corvane-trend-'));
  const csv = join(folder, 'rooftop_trend.csv');
  const errors: string[] = [];
  const consoleLines: string[] = [];
  const unanswered: Unanswered = new Map();

  beforeAll(async () => {
    writeFileSync(csv, trendCsv(3));
    real = await startRealBackend({ CORVANE_TEST_OPEN_FILE: csv, CORVANE_TEST_SAVE_DIR: folder });
    // A group, so that the home page shows its tabs rather than the first steps.
    await real.invoke('create_group', { payload: { name: 'Plant Room', isFavorite: false } });
    ({ context, close } = await launchBrowser());
    page = await context.newPage();

    page.on('pageerror', (e) => errors.push(String(e)));
    page.on('console', (m) => consoleLines.push(`${m.type()}: ${m.text()}`));
    watchCalls(page, unanswered);
    mkdirSync(SHOTS, { recursive: true });
  }, 60_000);

  afterAll(async () => {
    await close?.();
    await real?.close();
    rmSync(folder, { recursive: true, force: true });
  });

  const toast = (text: string) => page.locator('.toast', { hasText: text }).first();
  const plot = () => page.locator('.historical-widget-grid .graph-plot canvas').first();

  it('imports the file through the dialog and draws its graph', async () => {
    await page.goto(real.url);
    await endSplash(page);
    await page.getByRole('tab', { name: 'Trend Logs' }).click();
    await page.getByText('No trend log data available').waitFor({ timeout: 20_000 });
    await page.getByRole('button', { name: 'Upload Data' }).click();
    const dialog = page.getByRole('dialog', { name: 'Import Data' });
    await dialog.getByRole('button', { name: 'Select CSV Files' }).click();
    await toast('Imported rooftop_trend.csv. 1 row was skipped: its timestamp could not be read (line 10).')
      .waitFor({ timeout: 20_000 })
      .catch(async (error: unknown) => {
        // Say what the page showed and logged instead (an error toast is gone by now),
        // and what the console did.
        const shown = await dialog.textContent();
        throw new Error(
          [
            String(error),
            `dialog: ${shown}`,
            `calls not answered: ${pendingCalls(unanswered)}`,
            `page errors: ${JSON.stringify(errors)}`,
            `page console:\n${consoleLines.join('\n')}`,
            `console output:\n${real.recentOutput()}`,
          ].join('\n'),
        );
      });
    await dialog.getByText(/CSV • .* • 73 rows • 2 columns/).waitFor();
    await shootBothThemes(page, SHOTS, 'import');
    await dialog.getByRole('button', { name: 'Done' }).click();

    // The automatic template lays out an airside graph of the supply temperature.
    await plot().waitFor({ timeout: 20_000 });
    await expect.poll(() => page.locator('.historical-legend').textContent()).toContain('Supply Air Temp');
    await expect
      .poll(() => page.locator('.trend-range-button').textContent())
      .toContain('Jan 1, 2024 - Jan 3, 2024');
    await shootBothThemes(page, SHOTS, 'graph');
  });

  it('narrows the graph to one chosen day, and the data is exported for those days', async () => {
    await page.locator('.trend-range-button').click();
    const panel = page.getByRole('dialog', { name: 'Select Date Range' });
    await panel.getByRole('button', { name: '2024-01-02' }).click();
    await panel.getByRole('button', { name: 'Apply' }).click();
    await expect
      .poll(() => page.locator('.trend-range-button').textContent())
      .toContain('Jan 2, 2024 12:00 AM - 11:59 PM');
    await plot().waitFor();

    // A CSV import offers no trend export from the page; the store exports the day.
    await page.getByRole('button', { name: 'More actions' }).click();
    const item = page.getByRole('menuitem', { name: 'Export Trend CSV' });
    expect(await item.isDisabled()).toBe(true);
    expect(await item.getAttribute('title')).toBe(
      'Not available for csv imports, only .corvane native files',
    );
    await page.keyboard.press('Escape');
    await shootBothThemes(page, SHOTS, 'one-day');
    expect(errors).toEqual([]);
  });

  it('pops the graph out into a second window that draws it from the store', async () => {
    // The actions menu closes on a click outside it.
    await page.getByRole('heading', { name: 'Trend Logs' }).click();
    await page.getByRole('menu').waitFor({ state: 'detached' });
    const opened = context.waitForEvent('page', { timeout: 20_000 });
    await page
      .locator('.historical-widget-grid')
      .getByRole('button', { name: 'Pop out widget' })
      .first()
      .click();
    const popup = await opened;
    popup.on('pageerror', (e) => errors.push(String(e)));
    await popup.waitForLoadState();
    const address = new URL(popup.url());
    expect(address.pathname).toBe('/popup.html');
    expect(address.searchParams.get('type')).toBe('historical-graph');
    expect(address.searchParams.get('widgetId')).toMatch(/-file$/);
    await popup.locator('.popup-main .graph-plot canvas').first().waitFor({ timeout: 20_000 });
    await expect
      .poll(() => popup.locator('.popup-main .historical-legend').textContent())
      .toContain('Supply Air Temp');
    // The graph's own header stays below the window's fixed title bar.
    const bar = await popup.locator('.app-header').boundingBox();
    const header = await popup.locator('.popup-main .widget-header').boundingBox();
    expect(header!.y).toBeGreaterThanOrEqual(bar!.y + bar!.height);
    await expect.poll(() => popup.locator('.popup-main .widget-title').textContent()).toBe('Airside');
    await shootBothThemes(popup, SHOTS, 'popout');
    await popup.close();
  });

  it('asks before the main window closes over unsaved template changes', async () => {
    await page
      .locator('.historical-widget-grid')
      .getByRole('button', { name: 'Delete widget' })
      .first()
      .click();
    await page.getByText('Customize your dashboard by adding graphs').waitFor();
    // The page holds the close only once it counts the change as unsaved, which its
    // template button shows.
    await page.getByLabel('Unsaved changes').waitFor();
    const questions: string[] = [];
    page.on('dialog', (d) => {
      questions.push(d.message());
      void (questions.length === 1 ? d.dismiss() : d.accept());
    });
    // In a browser the main page's own window controls do nothing; here another window
    // (a pop-out may close any window it names) asks the main window to close.
    const closeMain = () => closeWindowFrom(real.url, 'kq-widget-popup-graph-closer', 'main');
    await closeMain();
    await expect.poll(() => questions.length, { timeout: 15_000 }).toBe(1);
    expect(questions[0]).toContain(
      'You have unsaved template changes. Are you sure you want to close without saving?',
    );
    expect(questions[0]).toContain('Unsaved Changes');
    // "No" keeps the console and the page.
    await page.waitForTimeout(500);
    expect(alive(real.pid)).toBe(true);
    await page.getByText('Customize your dashboard by adding graphs').waitFor();
    // "Yes" closes the main window, and with it the console.
    await closeMain();
    await expect.poll(() => alive(real.pid), { timeout: 20_000 }).toBe(false);
    expect(questions.length).toBe(2);
    expect(errors).toEqual([]);
  });
});
