import { invoke } from '../bridge';

// Typed calls of the unit commands the pages use beyond the connection context:
// publishing to a unit, giving topics back, the role of the unit session and this
// computer's address towards a unit. Errors pass to the caller unchanged.

export interface PublishArgs {
  deviceId: string;
  topic: string;
  payload: string;
  qos: number;
  retain: boolean;
}

export const publishDeviceTopic = (args: PublishArgs) =>
  invoke<unknown>('publish_device_topic', { ...args }).then(() => undefined);

export const unsubscribeDeviceTopics = (deviceId: string, topics: readonly string[], owner: string) =>
  invoke<unknown>('unsubscribe_device_topics', { deviceId, topics: [...topics], owner }).then(
    () => undefined,
  );

/** The role rank of the unit session stored for `ipAddress`, or null without one. */
export const getCorvaneAuthRole = (ipAddress: string) =>
  invoke<unknown>('get_corvane_auth_role', { ipAddress });

/** This computer's address on the way to `targetIp` (any when null), or "unknown". */
export const getLocalIp = (targetIp: string | null) => invoke<unknown>('get_local_ip', { targetIp });

/** Ends the unit's connection; the back end keeps the device record. */
export const disconnectDevice = (deviceId: string) =>
  invoke<unknown>('disconnect_device', { deviceId }).then(() => undefined);
