import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import type { ChildProcess } from 'node:child_process';
import type { BrowserContext, Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { launchBrowser } from './browser';
import { realBackendAvailable, startRealBackend, type RealBackend } from './real-backend';
import { runAddress, startPeer, startUnitPeers, stopPeer, unitGroups, type UnitPeers } from './unit-peers';

// The Notifications page of a unit whose trend server keeps its alarm log: the console
// loads the unit's history from the trend server, day by day, without falling back to
// MQTT, and the page lists the loaded incidents as history.

const SHOTS = join(process.env.CORVANE_E2E_OUT ?? join(tmpdir(), 'corvane-ui-e2e'), 'notifications-server');
const UNIT = runAddress(80, 1);
const TREND = runAddress(80, 2);
const TREND_PORT = 8080;
const LINK_MS = 60_000;

const dayKey = (ms: number) => {
  const d = new Date(ms);
  const pad = (n: number) => String(n).padStart(2, '0');
  return `${d.getUTCFullYear()}_${pad(d.getUTCMonth() + 1)}_${pad(d.getUTCDate())}`;
};

// One day file as the unit writes it, one record per line: a raise and its clear.
const dayFile = (name: string, raisedAt: string, clearedAt: string) =>
  [
    { alarmEvent: 'Raised', alarmID: 3, alarmName: name, level: 'Warning', topic: 'note/i/filter', raisedAt },
    { alarmEvent: 'Cleared', alarmID: 3, topic: 'note/i/filter', raisedAt, clearedAt },
  ]
    .map((r) => JSON.stringify(r))
    .join('\n') + '\n';

interface Status {
  source?: string;
  loading?: boolean;
  completedDays?: number;
  generation?: string | null;
}

describe.skipIf(!realBackendAvailable())(
  'unit history from the trend server on the Notifications page',
  () => {
    let peers: UnitPeers;
    let trend: ChildProcess;
    let backend: RealBackend;
    let context: BrowserContext;
    let close: () => Promise<void>;
    let page: Page;
    let dir: string;
    const errors: string[] = [];

    beforeAll(async () => {
      mkdirSync(SHOTS, { recursive: true });
      dir = mkdtempSync(join(tmpdir(), 'corvane-trend-'));
      const data = join(dir, 'data');
      const today = dayKey(Date.now());
      const yesterday = dayKey(Date.now() - 86_400_000);
      mkdirSync(join(data, 'alarmlogs', 'day'), { recursive: true });
      writeFileSync(join(data, 'alarmlogs', 'catalog.json'), JSON.stringify({ dates: [today, yesterday] }));
      writeFileSync(
        join(data, 'alarmlogs', 'day', yesterday),
        dayFile('Filter Dirty', 'Mon 2025-01-06 09:00:00 (EST)', 'Mon 2025-01-06 09:30:00 (EST)'),
      );
      writeFileSync(
        join(data, 'alarmlogs', 'day', today),
        dayFile('Low Suction Pressure', 'Tue 2025-01-07 10:00:00 (EST)', 'Tue 2025-01-07 10:20:00 (EST)'),
      );
      peers = await startUnitPeers(UNIT, 'admin:admin-pw:2', { version: '1.3.0' });
      trend = await startPeer('trend_server.py', [
        '--certs',
        dir,
        '--ip',
        TREND,
        '--port',
        String(TREND_PORT),
        '--data',
        data,
        '--plain',
        '--record',
        join(dir, 'requests.jsonl'),
      ]);
      backend = await startRealBackend({
        CORVANE_SETTINGS_FILE: peers.settingsFile,
        TREND_LOCAL_SERVER_URL: `http://${TREND}:${TREND_PORT}`,
        TREND_LOCAL_DEV_TOKEN: 'dev-token',
      });
      await backend.invoke('save_groups', { groupsData: unitGroups(peers) });
      ({ context, close } = await launchBrowser());
      page = await context.newPage();
      page.on('pageerror', (e) => errors.push(String(e)));
    }, 120_000);

    afterAll(async () => {
      await close?.();
      await backend?.close();
      if (trend) await stopPeer(trend);
      await peers?.close();
      if (dir) rmSync(dir, { recursive: true, force: true });
    });

    it('loads the history from the trend server and lists it without the MQTT warning', async () => {
      await page.goto(backend.url);
      await page.getByRole('status', { name: 'Starting' }).waitFor({ state: 'detached', timeout: 20_000 });
      await page.getByRole('button', { name: /^Plant Room/ }).click();
      const status = () =>
        page.locator('.device-row[data-device-id="unit-1"] .device-status-dot').getAttribute('aria-label');
      await expect.poll(status, { timeout: LINK_MS }).toMatch(/^Good/);

      await page.getByRole('button', { name: /^Simulated unit 1/ }).click();
      await page.getByRole('tab', { name: 'Notifications' }).click();
      await page
        .getByRole('heading', { name: /Live & Historical Notifications$/ })
        .waitFor({ timeout: 20_000 });

      const loaded = async () => {
        const list = (await backend.invoke('get_device_history_status', {
          deviceId: 'unit-1',
          kind: 'alarm',
        })) as Status[];
        return list.some((s) => s.source === 'server' && !s.loading && s.completedDays === 2 && s.generation);
      };
      await expect.poll(loaded, { timeout: 20_000 }).toBe(true);

      await page.getByRole('button', { name: /^Historical/ }).click();
      await expect
        .poll(() => page.locator('.notification-row .notification-name').allTextContents(), {
          timeout: 20_000,
        })
        .toEqual(expect.arrayContaining(['Filter Dirty', 'Low Suction Pressure']));
      const row = page.locator('.notification-row', { hasText: 'Filter Dirty' });
      expect(await row.locator('.notification-time').textContent()).toMatch(/^Set: .*Reset: /);
      expect(await page.getByText(/using legacy MQTT history/).count()).toBe(0);
      await page.screenshot({ path: join(SHOTS, 'unit-historical.png') });

      // The console asked the trend server for the catalogue and each day, with the bearer.
      const asked = readFileSync(join(dir, 'requests.jsonl'), 'utf8')
        .split('\n')
        .filter(Boolean)
        .map((l) => JSON.parse(l) as { path: string; authorization: string | null });
      expect(asked.map((r) => r.path)).toEqual(
        expect.arrayContaining(['/alarmlogs/catalog', `/alarmlogs/day/${dayKey(Date.now())}`]),
      );
      expect(asked.every((r) => r.authorization === 'Bearer dev-token')).toBe(true);
      expect(errors).toEqual([]);
    }, 120_000);
  },
);
