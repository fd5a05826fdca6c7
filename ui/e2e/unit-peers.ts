import { spawn, type ChildProcess } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

// A simulated unit for browser tests against the console: the test CA and certificates,
// a mosquitto broker with mutual TLS at the unit's loopback address, and the unit on it
// (tests/peers). Each peer says "ready" once it serves; the console's connection settings
// point at this material.

const PEERS = new URL('../../tests/peers/', import.meta.url).pathname;
const PYTHON = '/usr/bin/python3';
const READY_MS = 30_000;

export interface UnitPeers {
  /** The console's connection settings file (CORVANE_SETTINGS_FILE). */
  settingsFile: string;
  /** A command line for the unit ("publish <topic> <payload>"). */
  send(line: string): void;
  close(): Promise<void>;
}

/** Starts one peer script; resolves once it says "ready", and ends one that does not in time. */
export function startPeer(script: string, args: string[]): Promise<ChildProcess> {
  const child = spawn(PYTHON, [join(PEERS, script), ...args], { stdio: ['pipe', 'pipe', 'inherit'] });
  return new Promise((resolve, reject) => {
    let seen = '';
    const timer = setTimeout(() => {
      child.kill('SIGKILL');
      reject(new Error(`${script} not ready within ${READY_MS} ms: ${seen}`));
    }, READY_MS);
    child.stdout?.on('data', (chunk) => {
      seen += String(chunk);
      if (/^ready/m.test(seen)) {
        clearTimeout(timer);
        resolve(child);
      }
      if (/^error/m.test(seen)) reject(new Error(`${script}: ${seen.trim()}`));
    });
    child.once('exit', (code) => {
      clearTimeout(timer);
      reject(new Error(`${script} ended with ${code}: ${seen}`));
    });
  });
}

/** Ends a peer and waits for it to exit; one that ignores SIGTERM is killed after 10 s. */
export const stopPeer = (child: ChildProcess) =>
  child.exitCode === null && child.signalCode === null
    ? new Promise((resolve) => {
        const timer = setTimeout(() => child.kill('SIGKILL'), 10_000);
        child.once('exit', (code) => {
          clearTimeout(timer);
          resolve(code);
        });
        child.kill('SIGTERM');
      })
    : Promise.resolve();

/** The test CA and certificates for a unit at `ip`, in `dir`/certs. */
export async function makeCerts(dir: string, ip: string): Promise<string> {
  const certs = join(dir, 'certs');
  const done = spawn(PYTHON, [join(PEERS, 'certs.py'), '--out', certs, '--ip', ip], {
    stdio: 'ignore',
    timeout: READY_MS,
  });
  const code = await new Promise((resolve) => done.once('exit', resolve));
  if (code !== 0) throw new Error(`certs.py ended with ${String(code)}`);
  return certs;
}

/** A broker for the unit at `ip` with the console's and the unit's logins. */
export const startBroker = (dir: string, certs: string, ip: string) =>
  startPeer('broker.py', [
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

/** The console's connection settings over `certs`, written to `dir`. */
export function writeConsoleSettings(dir: string, certs: string): string {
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
    // The console reads a settings file only when no one else may.
    { mode: 0o600 },
  );
  return settingsFile;
}

export async function startUnitPeers(ip: string, login: string): Promise<UnitPeers> {
  const dir = mkdtempSync(join(tmpdir(), 'corvane-unit-'));
  const certs = await makeCerts(dir, ip);
  const broker = await startBroker(dir, certs, ip);
  const unit = await startPeer('unit.py', [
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
  ]).catch(async (e: unknown) => {
    await stopPeer(broker);
    throw e;
  });
  const settingsFile = writeConsoleSettings(dir, certs);
  return {
    settingsFile,
    send: (line) => unit.stdin?.write(`${line}\n`),
    async close() {
      await stopPeer(unit);
      await stopPeer(broker);
      rmSync(dir, { recursive: true, force: true });
    },
  };
}
