import { isDirectlyAttached } from '../../lib/auth/corvane-auth';
import type { ConnectionSnapshot } from '../../lib/connection/connection-store';

// Whether a unit reads connected in the side bar. Its dot and its group's count both read
// this one state, so they change together: the back end reports a lost link at once as
// the link quality "disconnected", while the connection state waits out its debounce.

export type LinkReadings = Pick<ConnectionSnapshot, 'connectionStates' | 'deviceQuality'>;

export function entryConnected(
  readings: LinkReadings,
  device: { id: string; ip_address?: unknown },
  usbOnline: boolean,
): boolean {
  if (isDirectlyAttached(device.ip_address) && !usbOnline) return false;
  return (
    readings.connectionStates[device.id] === true &&
    readings.deviceQuality[device.id]?.quality !== 'disconnected'
  );
}
