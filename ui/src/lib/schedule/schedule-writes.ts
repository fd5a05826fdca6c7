import { auditLog } from '../unit-client/audit-log';
import { publishDeviceTopic } from '../devices/device-commands';
import { storedVersion } from '../devices/metadata';

// How the schedule pages write to a unit: from version 1.2 on as a change record,
// before that (or when the version is unknown) straight to the topic.

export const VERSION_TOPIC = 'Corvane/version/app';

/** The decimal number a version text starts with ("1.2.3" reads 1.2), or NaN. */
export function leadingNumber(text: string | null | undefined): number {
  const match = /^\s*(\d+(?:\.\d+)?)/.exec(text ?? '');
  return match ? Number(match[1]) : Number.NaN;
}

export const writesAsChangeRecord = (version: string | null | undefined) => leadingNumber(version) >= 1.2;

export interface WriteTarget {
  deviceId: string;
  ipAddress: string | null;
  /** The live value of the version topic, if any. */
  liveVersion: string | null | undefined;
}

export interface ScheduleWriteDeps {
  sendChangeRecord: (
    deviceId: string,
    topic: string,
    payload: string,
    ptName: string,
    ip: string | null,
  ) => Promise<boolean>;
  publish: (deviceId: string, topic: string, payload: string, retain: boolean) => Promise<void>;
  sessionVersion: (deviceId: string) => string | null;
}

export const defaultWriteDeps: ScheduleWriteDeps = {
  sendChangeRecord: (deviceId, topic, payload, ptName, ip) =>
    auditLog.sendAuditLog(deviceId, topic, payload, { ptName, deviceIp: ip }),
  publish: (deviceId, topic, payload, retain) =>
    publishDeviceTopic({ deviceId, topic, payload, qos: 1, retain }),
  sessionVersion: storedVersion,
};

/** Writes one topic by the unit's write path; throws when the write did not go out. */
export async function writeScheduleTopic(
  deps: ScheduleWriteDeps,
  target: WriteTarget,
  topic: string,
  payload: string,
  ptName: string,
  retainDirect = false,
): Promise<void> {
  const version = target.liveVersion || deps.sessionVersion(target.deviceId);
  if (writesAsChangeRecord(version)) {
    const sent = await deps.sendChangeRecord(target.deviceId, topic, payload, ptName, target.ipAddress);
    if (!sent) throw new Error(`change record for ${topic} was not sent`);
    return;
  }
  await deps.publish(target.deviceId, topic, payload, retainDirect);
}
