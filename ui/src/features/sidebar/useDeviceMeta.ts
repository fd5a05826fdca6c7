import { useEffect, useMemo, useRef, useSyncExternalStore } from 'react';
import { otgDeviceAddress } from '../../lib/auth/corvane-auth';
import { emitPageEvent, invoke, onPageEvent } from '../../lib/bridge';
import { useMqttContext } from '../../lib/connection/MqttProvider';
import { METADATA_TOPICS } from '../../lib/devices/metadata';
import { identityHeld } from '../../lib/devices/identity-holds';
import type { DeviceRecord } from '../../lib/groups/records';
import { auditLog } from '../../lib/unit-client/audit-log';
import { DeviceMetaTracker, type DeviceMetaDeps } from './device-meta';
import { pageUsbDeps } from './usb-deps';
import { sameUnitCheck } from './usb-unit';

// The device entry's view of its unit's metadata and role, kept by a tracker of its own
// that the page's bridge, events and connection context drive.

export function useDeviceMeta(device: DeviceRecord, groupId: string, connected: boolean) {
  const mqtt = useMqttContext();
  const latest = useRef(mqtt);
  latest.current = mqtt;
  const tracker = useMemo(() => {
    const deps: DeviceMetaDeps = {
      invoke: (command, args) => invoke<unknown>(command, args),
      subscribe: (id, topics, owner) => latest.current.subscribeToDeviceTopics(id, topics, owner),
      unsubscribe: (id, topics, owner) => latest.current.unsubscribeFromDeviceTopics(id, topics, owner),
      emit: emitPageEvent,
      on: onPageEvent,
      signIn: auditLog,
      sameUnit: (id, address) => sameUnitCheck(pageUsbDeps, id, address),
      identityHeld,
      otgAddress: otgDeviceAddress,
      now: () => Date.now(),
    };
    return new DeviceMetaTracker(deps, { device, groupId });
    // One tracker per unit; the record and group it reads are kept current below.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [device.id]);
  tracker.setUnit({ device, groupId });

  useEffect(() => {
    tracker.start();
    return () => tracker.stop();
  }, [tracker]);
  useEffect(() => tracker.setConnected(connected), [tracker, connected]);

  const live = {
    version: mqtt.getTopicValue(device.id, METADATA_TOPICS.version),
    appId: mqtt.getTopicValue(device.id, METADATA_TOPICS.appId),
    login: mqtt.getTopicValue(device.id, METADATA_TOPICS.login),
    nickname: mqtt.getTopicValue(device.id, METADATA_TOPICS.nickname),
  };
  useEffect(
    () => tracker.liveValues(live),
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [tracker, live.version, live.appId, live.login, live.nickname],
  );

  return useSyncExternalStore(tracker.subscribe, tracker.view);
}
