import { loadavg } from 'node:os';
import { expect, it } from 'vitest';
import { cpuSeconds, processTree, rollupMib } from './process-tree';
import { startRealBackend, type RealBackend } from './real-backend';
import { runAddress, startUnitPeers, unitGroups, type UnitPeer, type UnitPeers } from './unit-peers';
import { MONITORING_POINTS } from '../src/lib/catalogue';

// How the console scales with the site (bench/scale.sh): for each N of SCALE_UNITS (1, 10,
// 50, 100) a fresh console, headless with its bridge, connects N simulated units (each its
// own mosquitto with mutual TLS) and subscribes every one of their 50 topics, which they
// publish at 4 Hz. Over SCALE_SECONDS it gives the console's CPU per message beside that of
// the N brokers carrying the same messages, the console's anonymous memory per unit
// (what it holds beyond a console with no unit, over N) and the time it took to connect
// them all. At 10 units (or the smallest N above) it runs
// once more with 1,000 more saved devices that have no login, which the console never
// connects: they should cost next to nothing. Prints "ratio <value>" (the brokers' CPU per
// message over the console's at the largest N; goal at least 2) and "saved devices ratio
// <value>" (the CPU per message without the saved devices over that with them; goal at
// least 0.9).

const UNITS = (process.env.SCALE_UNITS ?? '1,10,50,100').split(',').map(Number);
const SECONDS = Number(process.env.SCALE_SECONDS ?? 60);
const SETTLE_SECONDS = 10;
const TOPICS_PER_UNIT = 50;
const RATE = 4;
const SAVED_DEVICES = 1000;
const CONNECT_LIMIT_MS = 120_000;
const LOGIN = { username: 'admin', password: 'admin-pw' };

const TOPICS = (() => {
  const floats = new Set(
    MONITORING_POINTS.filter((p) => p.valueType === 'float' && p.topic.startsWith('sts/i/')).map(
      (p) => p.topic,
    ),
  );
  const topics = [...floats].slice(0, TOPICS_PER_UNIT);
  for (let k = 0; topics.length < TOPICS_PER_UNIT; k++) topics.push(`sts/i/bench/point${k}`);
  return topics;
})();

const sleep = (ms: number) => new Promise((resolve) => setTimeout(resolve, ms));
const sentBy = async (units: UnitPeer[]) =>
  (await Promise.all(units.map((u) => u.ask('count', /^sent /)))).reduce(
    (sum, line) => sum + Number(line.split(' ')[1]),
    0,
  );

// Saved units without a login, at loopback addresses of this run that nothing serves.
function savedWithoutLogin(count: number) {
  return Array.from({ length: count }, (_, i) => ({
    id: `saved-${i + 1}`,
    name: `Saved unit ${i + 1}`,
    ip_address: runAddress(81 + Math.floor(i / 250), 1 + (i % 250)),
    temperature_unit: 'C',
  }));
}

interface Figures {
  units: number;
  saved: number;
  connectMs: number;
  messages: number;
  consoleUs: number;
  brokersUs: number;
  anonymousMib: number;
}

async function measure(peers: UnitPeers, n: number, saved: number): Promise<Figures> {
  const units = peers.units.slice(0, n);
  const brokers = peers.brokerPids.slice(0, n);
  const backend: RealBackend = await startRealBackend({
    CORVANE_SETTINGS_FILE: peers.settingsFile,
    CORVANE_OTG_DEVICE_ADDRESS: runAddress(80, 254),
  });
  try {
    const connectedGroup = unitGroups({ ...peers, units }, LOGIN).groups[0];
    const devices = connectedGroup.devices;
    const groups: unknown[] = [connectedGroup];
    if (saved > 0)
      groups.push({ id: 'g2', name: 'Saved', is_favorite: false, devices: savedWithoutLogin(saved) });
    const groupsData = { groups };
    const connected = new Set<string>();
    backend.onEvent((event, payload) => {
      if (event !== 'device_connected') return;
      const { id, connected: up } = JSON.parse(String(payload)) as { id: string; connected: boolean };
      if (up) connected.add(id);
    });
    await backend.invoke('save_groups', { groupsData });
    const began = Date.now();
    await backend.invoke('connect_all_devices', { broker: 'localhost', port: 8883 });
    await expect
      .poll(() => devices.every((d) => connected.has(d.id)), { timeout: CONNECT_LIMIT_MS, interval: 50 })
      .toBe(true);
    const connectMs = Date.now() - began;
    for (const device of devices)
      await backend.invoke('subscribe_device_topics', {
        deviceId: device.id,
        topics: TOPICS,
        owner: 'scale',
      });
    for (const unit of units) await unit.ask(`rate ${RATE}`, /^ok/);
    await sleep(SETTLE_SECONDS * 1000);

    // The brokers' share is mosquitto's alone, not that of the scripts that watch it.
    const cpuAt = () => ({
      console: cpuSeconds(processTree(backend.pid)),
      brokers: cpuSeconds(brokers.flatMap((pid) => processTree(pid).slice(1))),
    });
    const sentBefore = await sentBy(units);
    const before = cpuAt();
    await sleep(SECONDS * 1000);
    const after = cpuAt();
    const messages = (await sentBy(units)) - sentBefore;
    const anonymousMib = rollupMib(backend.pid, ['Anonymous']);
    for (const unit of units) await unit.ask('rate 0', /^ok/);
    return {
      units: n,
      saved,
      connectMs,
      messages,
      consoleUs: ((after.console - before.console) / messages) * 1e6,
      brokersUs: ((after.brokers - before.brokers) / messages) * 1e6,
      anonymousMib,
    };
  } finally {
    await backend.close();
  }
}

// The anonymous memory of a console with no unit, once it has started and settled: what
// it wrote itself. Private dirty memory would also count the executable's pages while the
// build that just wrote it is not yet on disk.
async function noUnitMib(peers: UnitPeers) {
  const backend = await startRealBackend({
    CORVANE_SETTINGS_FILE: peers.settingsFile,
    CORVANE_OTG_DEVICE_ADDRESS: runAddress(80, 254),
  });
  try {
    await backend.invoke('save_groups', { groupsData: { groups: [] } });
    await sleep(SETTLE_SECONDS * 1000);
    return rollupMib(backend.pid, ['Anonymous']);
  } finally {
    await backend.close();
  }
}

function report(f: Figures, baseMib: number) {
  const saved = f.saved > 0 ? ` with ${f.saved} saved devices` : '';
  const perUnit = (f.anonymousMib - baseMib) / f.units;
  console.log(
    `N=${f.units}${saved}: ${(f.messages / SECONDS).toFixed(0)} messages/s, cpu per message console ` +
      `${f.consoleUs.toFixed(2)} us, brokers ${f.brokersUs.toFixed(2)} us; anonymous ` +
      `${f.anonymousMib.toFixed(1)} MiB (${perUnit.toFixed(2)} MiB per unit); ` +
      `all connected in ${(f.connectMs / 1000).toFixed(2)} s; load ${loadavg()[0].toFixed(2)}`,
  );
}

it('keeps the console cheap per message as the site grows and saved devices cost next to nothing', async () => {
  const largest = Math.max(...UNITS);
  const started = Date.now();
  // Every unit starts quiet and publishes only while its N is measured.
  const peers = await startUnitPeers(
    Array.from({ length: largest }, (_, i) => runAddress(80, i + 1)),
    `${LOGIN.username}:${LOGIN.password}:2`,
    { dataTopics: TOPICS, rate: 0, version: '1.3.0' },
  );
  console.log(`${largest} units started in ${((Date.now() - started) / 1000).toFixed(0)} s`);
  try {
    const baseMib = await noUnitMib(peers);
    console.log(`console with no unit: anonymous ${baseMib.toFixed(1)} MiB`);
    const figures: Figures[] = [];
    const compareAt = UNITS.find((n) => n >= 10) ?? largest;
    let savedRatio: number | null = null;
    for (const n of [...UNITS].sort((a, b) => a - b)) {
      const plain = await measure(peers, n, 0);
      report(plain, baseMib);
      figures.push(plain);
      if (n === compareAt) {
        const withSaved = await measure(peers, n, SAVED_DEVICES);
        report(withSaved, baseMib);
        savedRatio = plain.consoleUs / withSaved.consoleUs;
        console.log(
          `${SAVED_DEVICES} saved devices: anonymous ${(withSaved.anonymousMib - plain.anonymousMib).toFixed(1)} MiB more`,
        );
      }
    }
    const top = figures[figures.length - 1];
    console.log(`ratio ${(top.brokersUs / top.consoleUs).toFixed(3)}`);
    if (savedRatio !== null) console.log(`saved devices ratio ${savedRatio.toFixed(3)}`);
  } finally {
    await peers.close();
  }
});
