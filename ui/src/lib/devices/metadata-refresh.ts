import type { DeviceRecord } from '../groups/records';
import { signedInRole } from '../units/role-lookup';
import { readRole } from '../units/roles';
import { METADATA_TOPICS } from './metadata';

// The periodic look at a connected unit's metadata: ask the back end to fetch it again,
// read what came back, and say what changed against what the session already knows.

export const METADATA_REFRESH_PERIOD_MS = 5000;
export const METADATA_SETTLE_MS = 300;
const REFRESH_TOPICS = [METADATA_TOPICS.version, METADATA_TOPICS.appId, METADATA_TOPICS.login];

export interface MetadataRefreshDeps {
  invoke: (cmd: string, args: Record<string, unknown>) => Promise<unknown>;
  sessionRole: (ipAddress: string) => Promise<unknown>;
  sleep: (ms: number) => Promise<void>;
}

export interface UnitMetadata {
  version: string | null;
  appId: string | null;
  role: number | null;
}

/** Topic values as text by topic, from `get_topic_values`' [topic, value] pairs. */
export function topicValues(answer: unknown): Map<string, string> {
  const pairs = Array.isArray(answer) ? answer : [];
  return new Map(
    pairs
      .filter((p): p is [unknown, unknown] => Array.isArray(p) && p.length >= 2)
      .filter(([, v]) => v !== null && v !== undefined)
      .map(([t, v]) => [String(t), typeof v === 'string' ? v : JSON.stringify(v)]),
  );
}

/** One pass: what the unit reports now. A failed command reads as nothing reported. */
export async function readUnitMetadata(
  deps: MetadataRefreshDeps,
  device: DeviceRecord,
): Promise<UnitMetadata> {
  const deviceId = device.id;
  await deps.invoke('refresh_device_metadata', { deviceId }).catch(() => {});
  await deps.sleep(METADATA_SETTLE_MS);
  const values = topicValues(
    await deps.invoke('get_topic_values', { deviceId, topics: REFRESH_TOPICS }).catch(() => []),
  );
  const ip = String(device.ip_address ?? '').trim();
  const role = readRole(await signedInRole(deps, ip, device, values.get(METADATA_TOPICS.login)));
  return {
    version: values.get(METADATA_TOPICS.version) || null,
    appId: values.get(METADATA_TOPICS.appId) || null,
    role,
  };
}

export interface MetadataRefreshPlan {
  /** Values to store in the session; absent when unchanged or not reported. */
  version?: string;
  appId?: string;
  /** A role to adopt, when it differs from the session's. */
  adoptRole?: number;
  /** No role reported, but the unit had one or has a saved login: ask the unit session. */
  validate: boolean;
  /** Something changed: the page hears of it. */
  changed: boolean;
}

export function planMetadataRefresh(
  known: UnitMetadata,
  reported: UnitMetadata,
  hasUsername: boolean,
): MetadataRefreshPlan {
  const plan: MetadataRefreshPlan = { validate: false, changed: false };
  if (reported.version && reported.version !== known.version) plan.version = reported.version;
  if (reported.appId && reported.appId !== known.appId) plan.appId = reported.appId;
  if (reported.role !== null && reported.role !== known.role) plan.adoptRole = reported.role;
  if (reported.role === null && (known.role !== null || hasUsername)) plan.validate = true;
  plan.changed = plan.version !== undefined || plan.appId !== undefined || plan.adoptRole !== undefined;
  return plan;
}

/**
 * Runs `pass` every `periodMs` until the returned stop is called; a tick that finds the
 * previous pass still running is skipped, so slow units never pile passes up.
 */
export function everyPeriodWithoutOverlap(pass: () => Promise<void>, periodMs: number): () => void {
  let running = false;
  const timer = setInterval(() => {
    if (running) return;
    running = true;
    pass()
      .catch(() => {})
      .finally(() => (running = false));
  }, periodMs);
  return () => clearInterval(timer);
}
