import type { ChildProcess } from 'node:child_process';
import { createHash } from 'node:crypto';
import { mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import type { BrowserContext, Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { endSplash, launchBrowser, shootBothThemes } from './browser';
import { realBackendAvailable, startRealBackend, type RealBackend } from './real-backend';
import { runAddress, startPeer, stopPeer } from './unit-peers';

// The Trend Logs page in file mode on a native package: the console exports a unit's
// package from the simulated trend server (tests/peers/trend_server.py), the page imports
// it through its dialog, lists its data points, draws their graph from the dataset and
// exports its trend values and its alarm list.

const SHOTS = join(process.env.CORVANE_E2E_OUT ?? join(tmpdir(), 'corvane-ui-e2e'), 'trend-logs-native');
const DAY_START = Date.UTC(2024, 4, 1); // 2024-05-01 00:00:00 UTC
const CREATED_AT = '2024-05-01T10:00:00Z';

const alias = (id: number) => `T${String(id).padStart(6, '0')}`;

/** A chunk file of `topic`: its points `[offset ms, value]` from `base`. */
function chunk(topic: number, base: number, points: [number, number][]): Buffer {
  const head = Buffer.alloc(20);
  head.write('QDRM', 0, 'latin1');
  head.writeUInt8(0, 4); // sparse
  head.writeUInt16LE(topic, 5);
  head.writeUInt8(0, 7);
  head.writeBigInt64LE(BigInt(base), 8);
  head.writeUInt32LE(points.length, 16);
  const parts = [head];
  for (const [offset, value] of points) {
    const bytes: number[] = [];
    for (let v = offset; ; v = Math.floor(v / 128)) {
      if (v < 128) {
        bytes.push(v);
        break;
      }
      bytes.push((v % 128) | 0x80);
    }
    const point = Buffer.alloc(5);
    point.writeUInt8(0, 0); // a value
    point.writeFloatLE(value, 1);
    parts.push(Buffer.from(bytes), point);
  }
  return Buffer.concat(parts);
}

const record = (kind: string, data: unknown) => JSON.stringify({ record: kind, data }) + '\n';
const counts = {
  topics: 2,
  alarms: 1,
  audits: 1,
  snapshots: 0,
  trend_status: 0,
  operations: 0,
  invalid_data: 0,
};

/** What the unit offers for export: Supply Air Temp with three values, Fan Speed without any. */
function writeUnitExport(data: string) {
  const topics = [
    { id: 7, name: 'Supply Air Temp', unit: 'degF' },
    { id: 42, name: 'Fan Speed', unit: '%' },
  ];
  const sourcePath = '2024-05-01/chunks/topic_007.bin';
  const bytes = chunk(7, DAY_START + 10 * 3_600_000, [
    [0, 55.5],
    [60_000, 56],
    [120_000, 56.5],
  ]);
  mkdirSync(join(data, 'native-export', 'files', '2024-05-01', 'chunks'), { recursive: true });
  writeFileSync(join(data, 'native-export', 'files', sourcePath), bytes);
  const dayManifest = {
    format: 'corvane-trend',
    version: 1,
    date: '2024-05-01',
    created_at: CREATED_AT,
    updated_at: CREATED_AT,
    start_epoch_ms: null,
    end_epoch_ms: null,
    topics: topics.map((t) => ({
      topic_id: t.id,
      mqtt_topic: alias(t.id),
      name: `Data Point ${alias(t.id)}`,
      unit: null,
      value_type: 'f32',
      category: null,
      decimals: null,
      topic_json_key: null,
      cov_threshold: 0,
      records: 1,
      min: null,
      max: null,
      chunks: [],
    })),
  };
  const plan = {
    format: 'corvane-native',
    version: 2,
    bundle_id: '0'.repeat(32), // the server answers with the requested one
    created_at: CREATED_AT,
    source_alias: 'Rooftop 3',
    capabilities: {
      includes_alarm_history: true,
      includes_audit_history: true,
      includes_restricted_support: true,
    },
    support_recipient: { key_version: 1, recipient_key_id: `support-recipient-v1-${'a'.repeat(64)}` },
    topics: topics.map((t) => ({ topic_id: t.id, alias: alias(t.id) })),
    files: [
      {
        path: `public/data/${sourcePath}`,
        source_path: sourcePath,
        size_bytes: bytes.length,
        sha256: createHash('sha256').update(bytes).digest('hex'),
      },
    ],
    manifests: [dayManifest],
  };
  writeFileSync(join(data, 'native-export', 'plan.json'), JSON.stringify(plan));
  const bundle = '0'.repeat(32);
  const envelope = [
    record('header', {
      format: 'corvane-native',
      version: 2,
      bundle_id: bundle,
      purpose: 'viewer',
      provenance: { created_at: CREATED_AT, source_alias: 'Rooftop 3' },
      expected_counts: counts,
    }),
    ...topics.map((t) =>
      record('topic', {
        topic_id: t.id,
        alias: alias(t.id),
        viewer_name: t.name,
        unit: t.unit,
        value_type: 'f32',
        category: 'Airside',
        decimals: 1,
      }),
    ),
    record('alarm', {
      sequence: 1,
      timestamp_epoch_ms: DAY_START + 10 * 3_600_000 + 90_000,
      state: 'raised',
      level: 'warning',
      label: 'High supply temperature',
      topic_alias: alias(7),
      description: 'Above 56 degF',
    }),
    record('audit', {
      sequence: 1,
      timestamp_epoch_ms: DAY_START + 9 * 3_600_000,
      actor_display: 'Technician',
      actor_rank: 'Admin',
      action: 'configuration_changed',
      target_alias: alias(42),
      action_label: 'Setpoint changed',
      change: '55 -> 56',
      client: 'console',
      client_address: 'loopback',
    }),
    record('trailer', { bundle_id: bundle, purpose: 'viewer', counts }),
  ];
  writeFileSync(join(data, 'native-export', 'viewer.jsonl'), envelope.join(''));
  writeFileSync(join(data, 'native-export', 'support.bin'), 'support payload, sealed for the support key');
}

describe.skipIf(!realBackendAvailable())('trend logs from an imported native package', () => {
  let real: RealBackend;
  let server: ChildProcess;
  let context: BrowserContext;
  let close: () => Promise<void>;
  let page: Page;
  const folder = mkdtempSync(join(tmpdir(), 'corvane-trend-native-'));
  const saves = join(folder, 'saves');
  const pkg = join(folder, 'rooftop.corvane');
  const errors: string[] = [];

  beforeAll(async () => {
    const data = join(folder, 'server');
    writeUnitExport(data);
    mkdirSync(saves);
    const ip = runAddress(80, 1);
    server = await startPeer('trend_server.py', [
      '--plain',
      '--certs',
      folder,
      '--ip',
      ip,
      '--port',
      '8080',
      '--data',
      data,
    ]);
    real = await startRealBackend({
      TREND_LOCAL_SERVER_URL: `http://${ip}:8080`,
      TREND_LOCAL_DEV_TOKEN: 'dev-token',
      CORVANE_TEST_OPEN_FILE: pkg,
      CORVANE_TEST_SAVE_DIR: saves,
    });
    // The package as the unit's export writes it, with the default passphrase the page uses.
    await real.invoke('export_device_native_format', {
      request: { deviceId: 'rooftop-3', ipAddress: ip, outputPath: pkg },
    });
    await real.invoke('create_group', { payload: { name: 'Plant Room', isFavorite: false } });
    ({ context, close } = await launchBrowser());
    page = await context.newPage();
    page.on('pageerror', (e) => errors.push(String(e)));
    mkdirSync(SHOTS, { recursive: true });
  }, 90_000);

  afterAll(async () => {
    await close?.();
    await real?.close();
    if (server) await stopPeer(server);
    rmSync(folder, { recursive: true, force: true });
  });

  const toast = (text: string) => page.locator('.toast', { hasText: text }).first();
  const plot = () => page.locator('.historical-widget-grid .graph-plot canvas').first();
  const saved = (name: RegExp) => {
    const file = readdirSync(saves).find((f) => name.test(f));
    if (!file) throw new Error(`no ${name} in ${readdirSync(saves).join(', ')}`);
    return readFileSync(join(saves, file), 'utf8');
  };

  it('imports the package through the dialog and draws its data points', async () => {
    await page.goto(real.url);
    await endSplash(page);
    await page.getByRole('tab', { name: 'Trend Logs' }).click();
    await page.getByText('No trend log data available').waitFor({ timeout: 20_000 });
    await page.getByRole('button', { name: 'Upload Data' }).click();
    const dialog = page.getByRole('dialog', { name: 'Import Data' });
    await dialog.getByRole('radio', { name: 'Corvane Native Format' }).click();
    await dialog.getByRole('button', { name: 'Select .corvane File' }).click();
    await toast('Imported 3 values across 2 data points').waitFor({ timeout: 30_000 });
    await dialog.getByText(/Native • 2 data points • 1 chunks • 1 alarms/).waitFor();
    await shootBothThemes(page, SHOTS, 'import');
    await dialog.getByRole('button', { name: 'Done' }).click();

    // The automatic template lays out an airside graph of the supply temperature.
    await plot().waitFor({ timeout: 20_000 });
    await expect.poll(() => page.locator('.historical-legend').textContent()).toContain('Supply Air Temp');
    await expect
      .poll(() => page.locator('.trend-range-button').textContent())
      .toContain('May 1, 2024 12:00 AM - 11:59 PM');
    await shootBothThemes(page, SHOTS, 'graph');
  });

  it("exports the dataset's trend values and its alarm list from the page", async () => {
    await page.getByRole('button', { name: 'More actions' }).click();
    await page.getByRole('menuitem', { name: 'Export Trend CSV' }).click();
    const trend = page.getByRole('dialog', { name: 'Export Trend CSV' });
    const points = trend.getByRole('region', { name: 'Data points' });
    await points.getByRole('button', { name: 'Edit' }).click();
    await points.getByRole('checkbox', { name: 'Supply Air Temp (3)' }).waitFor();
    await points.getByRole('checkbox', { name: 'Fan Speed (0)' }).waitFor();
    await points.getByRole('button', { name: 'Done' }).click();
    await trend.getByRole('button', { name: 'Export CSV' }).click();
    await trend.getByText('Exported trend 3 rows x 2 columns successfully.').waitFor({ timeout: 20_000 });
    expect(saved(/^local_trend_.*\.csv$/).split('\n')).toEqual([
      'timestamp,Fan Speed,Supply Air Temp',
      '2024-05-01 10:00:00,,55.5',
      '2024-05-01 10:01:00,,56.0',
      '2024-05-01 10:02:00,,56.5',
      '',
    ]);
    await trend.getByRole('button', { name: 'Done' }).click();

    await page.getByRole('button', { name: 'More actions' }).click();
    await page.getByRole('menuitem', { name: 'Export Notification CSV' }).click();
    const alarms = page.getByRole('dialog', { name: 'Export Notification CSV' });
    await alarms.getByText('Exported notification 1 rows successfully.').waitFor({ timeout: 20_000 });
    expect(saved(/_alarm_history\.csv$/)).toContain('High supply temperature');
    await shootBothThemes(page, SHOTS, 'alarm-export');
    await alarms.getByRole('button', { name: 'Done' }).click();
    expect(errors).toEqual([]);
  });
});
