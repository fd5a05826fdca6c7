import { spawn, type ChildProcess } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';

// Simulated units for browser tests against the console: one test CA and its
// certificates, and for each unit address a mosquitto broker with mutual TLS and the unit
// on it (tests/peers). Each peer says "ready" once it serves; the console's connection
// settings point at this material, so one console trusts every unit started together.

const PEERS = fileURLToPath(new URL('../../tests/peers/', import.meta.url));
const PYTHON = '/usr/bin/python3';
const START_MS = 30_000;
const ANSWER_MS = 10_000;

// The per-run part of the peers' addresses (127.R.x.y), as the C++ fixtures draw it:
// CORVANE_TEST_NET when set, else random once per process.
const RUN_NET = Number(process.env.CORVANE_TEST_NET) || 1 + Math.floor(Math.random() * 254);

/** A loopback address of this run for a peer: 127.R.x.y. */
export const runAddress = (x: number, y: number) => `127.${RUN_NET}.${x}.${y}`;

export interface UnitOptions {
  /** The unit's data topics (default "sts/i/space/temp"). */
  dataTopics?: string[];
  /** Rounds of data a second (default 4). */
  rate?: number;
  /** The unit's software version (the simulator's default when absent). */
  version?: string;
  /** Keep what the console publishes to the unit (see `recorded`). */
  record?: boolean;
  /**
   * Put a fault proxy before each broker, at the unit's address with 100 added to its
   * last number; the broker's certificate names the proxy's address beside its own, and
   * the console dials `address`.
   */
  proxy?: boolean;
}

/** What the console published to a unit, as its recorder kept it. */
export interface RecordedPublish {
  topic: string;
  payload: string;
  qos: number;
  retain: boolean;
}

export interface UnitPeer {
  readonly ip: string;
  /** The address the console dials: the proxy's with `proxy`, else `ip`. */
  readonly address: string;
  /** A command for the unit's fault proxy ("blackhole", "reset", "pass"), once it obeyed. */
  fault(command: string): Promise<void>;
  /** A command line for the unit ("publish <topic> <payload>", "silence on", ...). */
  send(line: string): void;
  /** Sends a command and answers the unit's first line of answer that matches `answer`. */
  ask(line: string, answer?: RegExp): Promise<string>;
  /** Everything the console published to the unit so far (needs `record`). */
  recorded(): RecordedPublish[];
  readonly pid: number;
}

export interface UnitPeers {
  /** The console's connection settings file (CORVANE_SETTINGS_FILE). */
  settingsFile: string;
  /** The units in the order of their addresses. */
  units: UnitPeer[];
  /** A command line for the first unit. */
  send(line: string): void;
  /** The process ids of the brokers (mosquitto runs as their child). */
  brokerPids: number[];
  close(): Promise<void>;
}

/** Starts one peer script; resolves once it says "ready", and kills one that fails or is late. */
export function startPeer(script: string, args: string[], startMs = START_MS): Promise<ChildProcess> {
  const child = spawn(PYTHON, [join(PEERS, script), ...args], { stdio: ['pipe', 'pipe', 'inherit'] });
  return new Promise((resolve, reject) => {
    let seen = '';
    const fail = (why: string) => {
      clearTimeout(timer);
      child.kill('SIGKILL');
      reject(new Error(`${script}: ${why}`));
    };
    const timer = setTimeout(() => fail(`not ready within ${startMs} ms: ${seen}`), startMs);
    const onData = (chunk: Buffer) => {
      seen += String(chunk);
      if (/^ready/m.test(seen)) {
        clearTimeout(timer);
        child.stdout?.off('data', onData);
        resolve(child);
      }
      if (/^error/m.test(seen)) fail(seen.trim());
    };
    child.stdout?.on('data', onData);
    child.once('exit', (code) => fail(`ended with ${code}: ${seen}`));
  });
}

/** Ends a peer and waits for it to exit; one that ignores SIGTERM is killed after 5 s. */
export const stopPeer = (child: ChildProcess) =>
  child.exitCode === null && child.signalCode === null
    ? new Promise<void>((resolve) => {
        const kill = setTimeout(() => child.kill('SIGKILL'), 5000);
        child.once('exit', () => {
          clearTimeout(kill);
          resolve();
        });
        child.kill('SIGTERM');
      })
    : Promise.resolve();

/** Matches the lines a peer prints after "ready" to the questions asked of it. */
export function answers(child: ChildProcess, name: string) {
  const waiting: ((line: string) => boolean)[] = [];
  let rest = '';
  child.stdout?.on('data', (chunk) => {
    rest += String(chunk);
    const parts = rest.split('\n');
    rest = parts.pop() ?? '';
    for (const line of parts) {
      const taker = waiting.findIndex((take) => take(line));
      if (taker >= 0) waiting.splice(taker, 1);
    }
  });
  const send = (line: string) => child.stdin?.write(`${line}\n`);
  const ask = (line: string, answer = /./) => {
    const answered = new Promise<string>((resolve, reject) => {
      const timer = setTimeout(() => reject(new Error(`${name}: no answer to "${line}"`)), ANSWER_MS);
      waiting.push((text) => {
        if (!answer.test(text)) return false;
        clearTimeout(timer);
        resolve(text);
        return true;
      });
    });
    send(line);
    return answered;
  };
  return { send, ask };
}

function unitPeer(
  child: ChildProcess,
  ip: string,
  proxy: { child: ChildProcess; address: string } | null,
  recordFile: string | null,
): UnitPeer {
  const unit = answers(child, `unit ${ip}`);
  const faults = proxy ? answers(proxy.child, `proxy ${proxy.address}`) : null;
  return {
    ip,
    address: proxy?.address ?? ip,
    pid: child.pid ?? 0,
    send: unit.send,
    ask: unit.ask,
    async fault(command) {
      if (!faults) throw new Error(`unit ${ip} has no fault proxy`);
      await faults.ask(command, /^ok/);
    },
    recorded() {
      if (!recordFile || !existsSync(recordFile)) return [];
      return readFileSync(recordFile, 'utf8')
        .split('\n')
        .filter(Boolean)
        .map((l) => JSON.parse(l) as RecordedPublish);
    },
  };
}

/** The test CA and certificates for units at `ips`, in `dir`/certs; `extra`: more arguments. */
export async function makeCerts(dir: string, ips: string | string[], extra: string[] = []): Promise<string> {
  const certs = join(dir, 'certs');
  const addresses = typeof ips === 'string' ? [ips] : ips;
  const made = spawn(
    PYTHON,
    [join(PEERS, 'certs.py'), '--out', certs, ...addresses.flatMap((ip) => ['--ip', ip]), ...extra],
    { stdio: 'ignore' },
  );
  const code = await new Promise((resolve) => {
    const timer = setTimeout(() => made.kill('SIGKILL'), START_MS);
    made.once('exit', (c) => (clearTimeout(timer), resolve(c)));
  });
  if (code !== 0) throw new Error(`certs.py ended with ${String(code)}`);
  return certs;
}

/** A broker for the unit at `ip` with the console's and the unit's logins, in `dir`/`name`. */
export const startBroker = (dir: string, certs: string, ip: string, name = 'broker') =>
  startPeer('broker.py', [
    '--dir',
    join(dir, name),
    '--certs',
    certs,
    '--ip',
    ip,
    '--user',
    'console:console-pw',
    '--user',
    'unit:unit-pw',
  ]);

/** The console's connection settings over `certs`, written to `dir`. */
export function writeConsoleSettings(dir: string, certs: string): string {
  const settingsFile = join(dir, 'console-settings.json');
  // The console reads a settings file only when it is the user's own with mode 0600.
  writeFileSync(
    settingsFile,
    JSON.stringify({
      mqtt_username: 'console',
      mqtt_password: 'console-pw',
      mqtt_ca_file: join(certs, 'ca.pem'),
      mqtt_client_crt_file: join(certs, 'client.pem'),
      mqtt_client_key_file: join(certs, 'client.key'),
    }),
    { mode: 0o600 },
  );
  return settingsFile;
}

/** Starts a unit with its broker at each address, all under one test CA. */
export async function startUnitPeers(
  ips: string | string[],
  login: string,
  options: UnitOptions = {},
): Promise<UnitPeers> {
  const addresses = typeof ips === 'string' ? [ips] : ips;
  const dir = mkdtempSync(join(tmpdir(), 'corvane-unit-'));
  const certs = join(dir, 'certs');
  const children: ChildProcess[] = [];
  const close = async () => {
    for (const child of [...children].reverse()) await stopPeer(child);
    rmSync(dir, { recursive: true, force: true });
  };
  try {
    const proxyOf = (ip: string) => ip.replace(/\d+$/, (last) => String(Number(last) + 100));
    await makeCerts(
      dir,
      addresses,
      options.proxy ? addresses.flatMap((ip) => ['--san', `${ip}=${ip},${proxyOf(ip)}`]) : [],
    );
    const brokers: ChildProcess[] = [];
    const units: UnitPeer[] = [];
    for (const [n, ip] of addresses.entries()) {
      const broker = await startBroker(dir, certs, ip, `broker-${n}`);
      children.push(broker);
      brokers.push(broker);
      let proxy: { child: ChildProcess; address: string } | null = null;
      if (options.proxy) {
        const address = proxyOf(ip);
        const child = await startPeer('fault_proxy.py', [
          '--listen',
          `${address}:8883`,
          '--target',
          `${ip}:8883`,
        ]);
        children.push(child);
        proxy = { child, address };
      }
      const recordFile = options.record ? join(dir, `record-${n}.jsonl`) : null;
      const unit = await startPeer('unit.py', [
        '--certs',
        certs,
        '--ip',
        ip,
        '--broker-user',
        'unit:unit-pw',
        '--login',
        login,
        '--mac',
        `02:00:00:00:${(n + 1).toString(16).padStart(2, '0')}:0a`,
        '--nickname',
        `Simulated unit ${n + 1}`,
        ...(options.dataTopics ?? ['sts/i/space/temp']).flatMap((t) => ['--data-topic', t]),
        '--rate',
        String(options.rate ?? 4),
        ...(recordFile ? ['--record', recordFile] : []),
        ...(options.version ? ['--version', options.version] : []),
      ]);
      children.push(unit);
      units.push(unitPeer(unit, ip, proxy, recordFile));
    }
    const settingsFile = writeConsoleSettings(dir, certs);
    return {
      settingsFile,
      units,
      send: (line) => units[0].send(line),
      brokerPids: brokers.map((b) => b.pid ?? 0),
      close,
    };
  } catch (e) {
    await close();
    throw e;
  }
}

/**
 * A groups file's data naming the units in one group "Plant Room": "Rooftop Unit N" with
 * the id "unit-N", at the address the console dials, with the units' login.
 */
export function unitGroups(peers: UnitPeers, login = { username: 'admin', password: 'admin-pw' }) {
  const devices = peers.units.map((unit, n) => ({
    id: `unit-${n + 1}`,
    name: `Rooftop Unit ${n + 1}`,
    ip_address: unit.address,
    ...login,
    temperature_unit: 'C',
  }));
  return { groups: [{ id: 'g1', name: 'Plant Room', is_favorite: false, devices }] };
}

/** One unit of the demo site, as site.json describes it. */
export interface SiteUnit {
  id: string;
  name: string;
  ip: string;
  mac: string;
  serial: string;
}

export interface DemoSite {
  units: SiteUnit[];
  logins: { username: string; password: string; role: number }[];
  /** The material the console's settings are made from (scripts/dev-settings). */
  material: string;
  /** The units as CORVANE_DISCOVERY_MOCK lists them. */
  discovery_mock: string;
  close(): Promise<void>;
}

/**
 * The demo's site of simulated units (tests/peers/demo_site.py) at 127.R.77.1-`units`:
 * brokers, units with configuration, schedules, alarms and logs, agents and trend servers.
 */
export async function startDemoSite(units = 4): Promise<DemoSite> {
  const dir = mkdtempSync(join(tmpdir(), 'corvane-site-'));
  try {
    const child = await startPeer(
      'demo_site.py',
      ['--dir', dir, '--net', String(RUN_NET), '--units', String(units), '--rate', '2'],
      180_000,
    );
    const site = JSON.parse(readFileSync(join(dir, 'site.json'), 'utf8')) as Omit<DemoSite, 'close'>;
    return {
      ...site,
      async close() {
        await stopPeer(child);
        rmSync(dir, { recursive: true, force: true });
      },
    };
  } catch (e) {
    rmSync(dir, { recursive: true, force: true });
    throw e;
  }
}
