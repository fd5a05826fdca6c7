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

export interface UnitPeers {
  /** The console's connection settings file (CORVANE_SETTINGS_FILE). */
  settingsFile: string;
  /** A command line for the unit ("publish <topic> <payload>"). */
  send(line: string): void;
  close(): Promise<void>;
}

function start(script: string, args: string[]): Promise<ChildProcess> {
  const child = spawn(PYTHON, [join(PEERS, script), ...args], { stdio: ['pipe', 'pipe', 'inherit'] });
  return new Promise((resolve, reject) => {
    let seen = '';
    child.stdout?.on('data', (chunk) => {
      seen += String(chunk);
      if (/^ready/m.test(seen)) resolve(child);
      if (/^error/m.test(seen)) reject(new Error(`${script}: ${seen.trim()}`));
    });
    child.once('exit', (code) => reject(new Error(`${script} ended with ${code}: ${seen}`)));
  });
}

export async function startUnitPeers(ip: string, login: string): Promise<UnitPeers> {
  const dir = mkdtempSync(join(tmpdir(), 'corvane-unit-'));
  const certs = join(dir, 'certs');
  const done = spawn(PYTHON, [join(PEERS, 'certs.py'), '--out', certs, '--ip', ip], { stdio: 'ignore' });
  await new Promise((resolve) => done.once('exit', resolve));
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
  );
  const stop = (child: ChildProcess) =>
    child.exitCode === null
      ? new Promise((resolve) => {
          child.once('exit', resolve);
          child.kill('SIGTERM');
        })
      : Promise.resolve();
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
