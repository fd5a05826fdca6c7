import type { ChildProcess } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { answers, makeCerts, startBroker, startPeer, stopPeer, writeConsoleSettings } from './unit-peers';

// The unit on the USB cable, simulated on loopback: its broker, the unit and its
// authentication agent at the unit's own address, and the cable, a fault proxy at the
// address that the console's USB address setting names. Pulling the cable cuts every
// connection through it and refuses new ones while the unit runs on behind it, with its
// users and the sessions it handed out, as a unit does; plugging it in lets connections
// through again.

export interface UsbUnitPeers {
  settingsFile: string;
  unplug(): Promise<void>;
  plugIn(): Promise<void>;
  close(): Promise<void>;
}

/** `cable`: the address the console dials; `unit`: the unit's own; `mac`: the MAC it reports. */
export async function startUsbUnitPeers(cable: string, unit: string, mac: string): Promise<UsbUnitPeers> {
  const dir = mkdtempSync(join(tmpdir(), 'corvane-usb-unit-'));
  const running: ChildProcess[] = [];
  const close = async () => {
    for (const peer of running.reverse()) await stopPeer(peer);
    rmSync(dir, { recursive: true, force: true });
  };
  try {
    // The console checks the broker's certificate against the address it dials.
    const certs = await makeCerts(dir, unit, ['--san', `${unit}=${unit},${cable}`]);
    running.push(await startBroker(dir, certs, unit));
    const common = ['--certs', certs, '--ip', unit, '--broker-user', 'unit:unit-pw'];
    running.push(await startPeer('unit.py', [...common, '--mac', mac, '--data-topic', 'sts/i/space/temp']));
    running.push(await startPeer('agent.py', common));
    const proxy = await startPeer('fault_proxy.py', [
      '--listen',
      `${cable}:8883`,
      '--target',
      `${unit}:8883`,
    ]);
    running.push(proxy);
    const wire = answers(proxy, `cable ${cable}`);
    return {
      settingsFile: writeConsoleSettings(dir, certs),
      unplug: async () => void (await wire.ask('reset', /^ok/)),
      plugIn: async () => void (await wire.ask('pass', /^ok/)),
      close,
    };
  } catch (e) {
    await close();
    throw e;
  }
}
