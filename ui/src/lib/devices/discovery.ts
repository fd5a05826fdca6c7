import { invoke, listen, readPayload, type Unsubscribe } from '../bridge';

// Units announced on the network while a scan runs, as the Discover Devices dialog
// lists them, and the calls that start and stop the scan.

export interface FoundUnit {
  ip: string;
  serial: string;
  name: string;
  hostname: string;
  model: string;
  version: string;
}

const text = (v: unknown) => (typeof v === 'string' ? v : typeof v === 'number' ? String(v) : '');

export function readFoundUnit(payload: unknown): FoundUnit | null {
  let value: unknown;
  try {
    value = readPayload<unknown>(payload);
  } catch {
    return null;
  }
  if (typeof value !== 'object' || value === null) return null;
  const p = value as Record<string, unknown>;
  const unit = {
    ip: text(p.ip).trim(),
    serial: text(p.serial),
    name: text(p.name),
    hostname: text(p.hostname),
    model: text(p.model),
    version: text(p.version),
  };
  return unit.ip || unit.serial ? unit : null;
}

const keyOf = (u: FoundUnit) => u.serial || u.ip;

/** Adds a unit unless one with the same serial (else address) is listed. */
export function addFound(list: readonly FoundUnit[], unit: FoundUnit): FoundUnit[] {
  return list.some((u) => keyOf(u) === keyOf(unit)) ? [...list] : [...list, unit];
}

/** The units not yet saved under their address, in arrival order. */
export function unsavedUnits(list: readonly FoundUnit[], savedAddresses: ReadonlySet<string>): FoundUnit[] {
  return list.filter((u) => !savedAddresses.has(u.ip.trim()));
}

export const cardTitle = (u: FoundUnit) => u.name || u.hostname || u.ip;

export const cardLine = (u: FoundUnit) =>
  [u.ip, u.model || null, u.version ? `v${u.version}` : null].filter(Boolean).join(' · ');

/** The name the Add Device form starts with for a picked unit. */
export function formName(u: FoundUnit): string {
  if (u.model && u.serial) return `${u.model} ${u.serial}`;
  return u.model || u.serial || u.hostname || '';
}

/**
 * What the dialog says of the scan: a scan that could not run (`failure`, the start's
 * error) says so and why, never that nothing was found.
 */
export function scanSummary(scanning: boolean, failure: string | null, found: number) {
  if (scanning) return { description: 'Scanning your network for Corvane devices…', success: false };
  if (failure) return { description: 'The network scan could not run', success: false };
  return {
    description: found
      ? `Scan complete · Found ${found} ${found === 1 ? 'device' : 'devices'}`
      : 'Scan complete',
    success: true,
  };
}

export const startDiscovery = () => invoke('start_device_discovery');
export const stopDiscovery = () => invoke('stop_device_discovery').catch(() => {});

export async function listenDiscovery(
  onFound: (unit: FoundUnit) => void,
  onDone: () => void,
): Promise<Unsubscribe> {
  const offs = await Promise.all([
    listen('corvane_device_found', (event) => {
      const unit = readFoundUnit(event.payload);
      if (unit) onFound(unit);
    }),
    listen('corvane_discovery_done', () => onDone()),
  ]);
  return () => offs.forEach((off) => off());
}
