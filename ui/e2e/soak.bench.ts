import { expect, it } from 'vitest';
import { launchBrowser } from './browser';
import { cpuSeconds, processTree, rollupMib } from './process-tree';
import { startRealBackend } from './real-backend';
import { runAddress, startUnitPeers, unitGroups } from './unit-peers';
import { MONITORING_POINTS } from '../src/lib/catalogue';

// The soak (bench/soak.sh): the console itself, headless with its bridge, with the
// monitoring page open in Chromium, takes two simulated units at 2,000 messages a second
// each for SOAK_MINUTES. Every few seconds it samples the console's tree PSS and anonymous
// memory; at the end it compares the live messages the units sent with those the console
// recorded (its receive sequence, as the batches carry it), and gives the CPU time per
// message of the console beside that of the two mosquitto brokers carrying the same
// messages.

const MINUTES = Number(process.env.SOAK_MINUTES ?? 10);
const SAMPLE_MS = 5000;
const TOPICS_PER_UNIT = 20;
const ROUNDS_PER_SECOND = 100; // 20 topics x 100 = 2,000 messages a second per unit
const PSS_LIMIT_MIB = 512;
const FLAT_WITHIN = 0.1;

// What the unit simulator keeps retained.
const RETAINED = [
  'Corvane/version/app',
  'Corvane/version/app/appID',
  'Corvane/IP',
  'ui/login',
  'ui/deviceNickname',
  'note/i/active',
  'Corvane/OfflineProcesses',
  'cfg/i/displayInCelsius',
];
const TOPICS = [
  ...new Set(
    MONITORING_POINTS.filter((p) => p.valueType === 'float' && p.topic.startsWith('sts/i/')).map(
      (p) => p.topic,
    ),
  ),
].slice(0, TOPICS_PER_UNIT);

// PSS bounds the console's share of the machine; its flatness is read on anonymous memory,
// what the console wrote itself: PSS moves whenever another process maps or leaves the same
// libraries, clean private pages (the executable's, read from disk) move when another
// process maps the same executable and the pages become shared, and private dirty pages
// count the executable's own while a build that just wrote it is not yet on disk.
const pssMib = (root: number) => rollupMib(root, ['Pss']);
const anonymousMib = (root: number) => rollupMib(root, ['Anonymous']);

it('keeps the console flat and counts every message under two units at 2,000 messages a second', async () => {
  const peers = await startUnitPeers([runAddress(79, 1), runAddress(79, 2)], 'admin:admin-pw:2', {
    dataTopics: TOPICS,
    rate: 0,
    version: '1.3.0',
  });
  const backend = await startRealBackend({
    CORVANE_SETTINGS_FILE: peers.settingsFile,
    CORVANE_OTG_DEVICE_ADDRESS: runAddress(79, 254),
  });
  const { context, close } = await launchBrowser();
  try {
    // The newest receive sequence the batches carried, and when the last batch came.
    // Retained topics the brokers send again when the console subscribes once more (its
    // metadata refresh) are receipts too; once the load runs they are counted apart.
    let newest = 0;
    let lastBatchAt = Date.now();
    let loadRuns = false;
    let retainedAgain = 0;
    const markers = new Set<string>();
    backend.onEvent((event, payload) => {
      if (event !== 'device_data_batch') return;
      lastBatchAt = Date.now();
      const batch = JSON.parse(String(payload)) as {
        batches: {
          deviceId: string;
          updates: { payload: string; receivedSequence: number; retain: boolean; source: string }[];
        }[];
      };
      for (const group of batch.batches)
        for (const update of group.updates) {
          newest = Math.max(newest, update.receivedSequence);
          if (loadRuns && update.retain && update.source === 'mqtt') retainedAgain += 1;
          if (update.payload.includes('"marker"')) markers.add(group.deviceId);
        }
    });
    const groupsData = unitGroups(peers);
    const devices = groupsData.groups[0].devices;
    await backend.invoke('save_groups', { groupsData });
    await backend.invoke('connect_all_devices', { broker: 'localhost', port: 8883 });
    for (const device of devices)
      await backend.invoke('subscribe_device_topics', {
        deviceId: device.id,
        topics: [...TOPICS, ...RETAINED],
        owner: 'soak',
      });

    const page = await context.newPage();
    await page.goto(backend.url);
    await page.getByRole('status', { name: 'Starting' }).waitFor({ state: 'detached', timeout: 20_000 });
    await page.getByRole('button', { name: /^Plant Room/ }).click();
    await page.getByRole('button', { name: /^Simulated unit 1/ }).click({ timeout: 60_000 });
    await page.getByRole('tab', { name: 'Monitoring' }).click();

    // The page's subscriptions bring the units' retained topics once more: let them come,
    // then a marker value from each unit ends the start-up; what the console records
    // after it is the load.
    await page.locator('.dashboard-value').first().waitFor({ timeout: 20_000 });
    await new Promise((resolve) => setTimeout(resolve, 5000));
    for (const unit of peers.units) await unit.ask(`publish ${TOPICS[0]} {"marker": true}`, /^ok/);
    await expect.poll(() => markers.size, { timeout: 30_000 }).toBe(devices.length);
    const baseline = newest;
    loadRuns = true;

    // The brokers' share is mosquitto's alone, not that of the scripts that watch it.
    const cpuAt = () => ({
      console: cpuSeconds(processTree(backend.pid)),
      brokers: cpuSeconds(peers.brokerPids.flatMap((pid) => processTree(pid).slice(1))),
    });
    const samples: { at: number; pss: number; own: number }[] = [];
    const sample = (at: number) => ({ at, pss: pssMib(backend.pid), own: anonymousMib(backend.pid) });
    const began = Date.now();
    const cpuBefore = cpuAt();
    for (const unit of peers.units) await unit.ask(`rate ${ROUNDS_PER_SECOND}`, /^ok/);
    const end = began + MINUTES * 60_000;
    while (Date.now() < end) {
      samples.push(sample((Date.now() - began) / 1000));
      await new Promise((resolve) => setTimeout(resolve, Math.min(SAMPLE_MS, Math.max(0, end - Date.now()))));
    }
    for (const unit of peers.units) await unit.ask('rate 0', /^ok/);
    const seconds = (Date.now() - began) / 1000;
    const sent = (await Promise.all(peers.units.map((u) => u.ask('count', /^sent /)))).reduce(
      (sum, line) => sum + Number(line.split(' ')[1]),
      0,
    );
    // Drained once no batch has come for 3 s (the batches run every 250 ms).
    await expect
      .poll(() => Date.now() - lastBatchAt, { timeout: 60_000, interval: 500 })
      .toBeGreaterThan(3000);
    const cpuAfter = cpuAt();
    samples.push(sample(seconds));
    const recorded = newest - baseline - retainedAgain;

    // Flat: after the first minute no sample of anonymous memory lies more than 10 %
    // above the one at one minute (a leak grows; memory handed back to the system is no
    // fault).
    const settled = samples.filter((s) => s.at >= 60);
    const reference = settled[0] ?? samples[samples.length - 1];
    const peak = Math.max(...samples.map((s) => s.pss));
    const low = Math.min(...settled.map((s) => s.own));
    const high = Math.max(...settled.map((s) => s.own));
    const growth = (high - reference.own) / reference.own;
    const last = samples[samples.length - 1];
    const consoleUs = ((cpuAfter.console - cpuBefore.console) / recorded) * 1e6;
    const brokersUs = ((cpuAfter.brokers - cpuBefore.brokers) / recorded) * 1e6;
    console.log(
      `load: ${MINUTES} min, ${devices.length} units, ${(sent / seconds).toFixed(0)} messages/s in all`,
    );
    console.log(
      `anonymous: ${samples[0].own.toFixed(1)} MiB at start, ${reference.own.toFixed(1)} MiB at ${reference.at.toFixed(0)} s, ` +
        `${low.toFixed(1)}-${high.toFixed(1)} MiB after the first minute (at most ${(growth * 100).toFixed(1)} % above), ` +
        `${last.own.toFixed(1)} MiB at the end`,
    );
    console.log(
      `pss: ${samples[0].pss.toFixed(1)} MiB at start, ${last.pss.toFixed(1)} MiB at the end, peak ${peak.toFixed(1)} MiB`,
    );
    const perMinute = samples.filter(
      (s, i) => i === 0 || Math.floor(s.at / 60) > Math.floor(samples[i - 1].at / 60),
    );
    console.log(`anonymous by minute (MiB): ${perMinute.map((s) => s.own.toFixed(1)).join(' ')}`);
    console.log(
      `messages: sent ${sent}, recorded ${recorded} (beside ${retainedAgain} retained ones sent again), lost ${sent - recorded}`,
    );
    console.log(`cpu per message: console ${consoleUs.toFixed(2)} us, brokers ${brokersUs.toFixed(2)} us`);
    console.log(`ratio ${(brokersUs / consoleUs).toFixed(3)}`);
    expect(recorded).toBe(sent);
    expect(peak).toBeLessThan(PSS_LIMIT_MIB);
    if (settled.length > 1) expect(growth).toBeLessThanOrEqual(FLAT_WITHIN);
  } finally {
    await close();
    await backend.close();
    await peers.close();
  }
});
