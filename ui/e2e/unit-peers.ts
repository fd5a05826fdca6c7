import { execFileSync, spawn, type ChildProcess } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

// A simulated unit for browser tests against the console: the test CA and certificates,
// a mosquitto broker with mutual TLS at the unit's loopback address, and the unit on it
// (tests/peers). Each peer says "ready" once it serves; the console's connection settings
// point at this material.

const PEERS = new URL('../../tests/peers/', import.meta.url).pathname;
const PYTHON = '/usr/bin/python3';

export interface UnitPeers {
  /** The console's connection settings file (CORVANE_SETTINGS_FILE). */
  settingsFile: string;
  /** A command line for the unit ("publish <topic> <payload>"). */
  send(line: string): void;
  close(): Promise<void>;
}

const START_DEADLINE_MS = 30_000;

/** Starts a peer and waits for its "ready"; a peer that fails or is late is killed. */
function start(script: string, args: string[]): Promise<ChildProcess> {
  const child = spawn(PYTHON, [join(PEERS, script), ...args], { stdio: ['pipe', 'pipe', 'inherit'] });
  return new Promise((resolve, reject) => {
    let seen = '';
    const fail = (error: Error) => {
      clearTimeout(timer);
      if (child.exitCode === null) child.kill('SIGKILL');
      reject(error);
    };
    const timer = setTimeout(
      () => fail(new Error(`${script} not ready in time: ${seen}`)),
      START_DEADLINE_MS,
    );
    child.stdout?.on('data', (chunk) => {
      seen += String(chunk);
      if (/^ready/m.test(seen)) {
        clearTimeout(timer);
        resolve(child);
      }
      if (/^error/m.test(seen)) fail(new Error(`${script}: ${seen.trim()}`));
    });
    child.once('exit', (code) => fail(new Error(`${script} ended with ${code}: ${seen}`)));
  });
}

const stop = (child: ChildProcess) =>
  child.exitCode === null
    ? new Promise((resolve) => {
        child.once('exit', resolve);
        child.kill('SIGTERM');
      })
    : Promise.resolve();

export async function startUnitPeers(ip: string, login: string): Promise<UnitPeers> {
  const dir = mkdtempSync(join(tmpdir(), 'corvane-unit-'));
  const certs = join(dir, 'certs');
  const started: ChildProcess[] = [];
  try {
    return await startIn(dir, certs, ip, login, started);
  } catch (error) {
    // A peer that did start must not outlive a failed set-up.
    await Promise.all(started.map(stop));
    rmSync(dir, { recursive: true, force: true });
    throw error;
  }
}

async function startIn(
  dir: string,
  certs: string,
  ip: string,
  login: string,
  started: ChildProcess[],
): Promise<UnitPeers> {
  execFileSync(PYTHON, [join(PEERS, 'certs.py'), '--out', certs, '--ip', ip], {
    stdio: 'ignore',
    timeout: START_DEADLINE_MS,
  });
  const broker = await start('broker.py', [
    '--dir',
    join(dir, 'broker'),
    '--certs',
    certs,
    '--ip',
    ip,
    '--user',
    'console:console-pw',
    '--user',
    'unit:unit-pw',
  ]);
  started.push(broker);
  const unit = await start('unit.py', [
    '--certs',
    certs,
    '--ip',
    ip,
    '--broker-user',
    'unit:unit-pw',
    '--login',
    login,
    '--data-topic',
    'sts/i/space/temp',
    '--rate',
    '4',
  ]);
  started.push(unit);
  const settingsFile = join(dir, 'console-settings.json');
  writeFileSync(
    settingsFile,
    JSON.stringify({
      mqtt_username: 'console',
      mqtt_password: 'console-pw',
      mqtt_ca_file: join(certs, 'ca.pem'),
      mqtt_client_crt_file: join(certs, 'client.pem'),
      mqtt_client_key_file: join(certs, 'client.key'),
    }),
    // The console reads a settings file only when no one else may: it holds the broker login.
    { mode: 0o600 },
  );
  return {
    settingsFile,
    send: (line) => unit.stdin?.write(`${line}\n`),
    async close() {
      await stop(unit);
      await stop(broker);
      rmSync(dir, { recursive: true, force: true });
    },
  };
}
