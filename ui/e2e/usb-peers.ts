import type { ChildProcess } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { makeCerts, startBroker, startPeer, stopPeer, writeConsoleSettings } from './unit-peers';

// The unit on the USB cable, simulated on a loopback address that the console's USB
// address setting names: its broker, the unit and its authentication agent. Pulling the
// cable ends all three; plugging it in starts them again over the same certificates.

export interface UsbUnitPeers {
  settingsFile: string;
  unplug(): Promise<void>;
  /** `users` are the agent's accounts ("name:password:role"); none makes a fresh unit. */
  plugIn(users?: string[]): Promise<void>;
  close(): Promise<void>;
}

export async function startUsbUnitPeers(ip: string, mac: string): Promise<UsbUnitPeers> {
  const dir = mkdtempSync(join(tmpdir(), 'corvane-usb-unit-'));
  const certs = await makeCerts(dir, ip);
  let running: ChildProcess[] = [];
  const unplug = async () => {
    const peers = running.reverse();
    running = [];
    for (const peer of peers) await stopPeer(peer);
  };
  const plugIn = async (users: string[] = []) => {
    try {
      running.push(await startBroker(dir, certs, ip));
      const common = ['--certs', certs, '--ip', ip, '--broker-user', 'unit:unit-pw'];
      running.push(await startPeer('unit.py', [...common, '--mac', mac, '--data-topic', 'sts/i/space/temp']));
      running.push(await startPeer('agent.py', [...common, ...users.flatMap((u) => ['--user', u])]));
    } catch (e) {
      await unplug();
      throw e;
    }
  };
  await plugIn().catch((e: unknown) => {
    rmSync(dir, { recursive: true, force: true });
    throw e;
  });
  return {
    settingsFile: writeConsoleSettings(dir, certs),
    unplug,
    plugIn,
    async close() {
      await unplug();
      rmSync(dir, { recursive: true, force: true });
    },
  };
}
