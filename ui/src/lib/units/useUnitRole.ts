import { useEffect, useRef, useState } from 'react';
import { emitPageEvent, onPageEvent } from '../bridge';
import { useOptionalMqttContext } from '../connection/MqttProvider';
import { METADATA_TOPICS, storeRole, storedRole } from '../devices/metadata';
import { findDevice } from '../groups/groups-commands';
import { ROLE_WATCH_PERIOD_MS, RoleWatcher } from './role-lookup';

/**
 * The signed-in role on the selected unit, for the pages that offer actions by role:
 * the session's role at first, then the role watcher and "roleChanged" for the unit.
 * A unit seen before in this page starts from its last role when the session has none.
 */
export function useUnitRole(deviceId: string, periodMs = ROLE_WATCH_PERIOD_MS): number | null {
  const mqtt = useOptionalMqttContext();
  const loginValue = useRef(mqtt?.getTopicValue);
  loginValue.current = mqtt?.getTopicValue;
  const lastSeen = useRef(new Map<string, number>());
  const [role, setRole] = useState<number | null>(() => (deviceId ? storedRole(deviceId) : null));

  useEffect(() => {
    if (!deviceId) {
      setRole(null);
      return;
    }
    setRole(storedRole(deviceId) ?? lastSeen.current.get(deviceId) ?? null);
    const watcher = new RoleWatcher(
      {
        loadDevice: (id) => findDevice((d) => d.id === id),
        loginValue: (id) => loginValue.current?.(id, METADATA_TOPICS.login),
        storedRole,
        storeRole,
        announce: (id, r) => emitPageEvent('roleChanged', { deviceId: id, role: r }),
        onRole: (r) => r !== null && setRole(r),
      },
      deviceId,
      periodMs,
    );
    watcher.start();
    const off = onPageEvent('roleChanged', (detail) => {
      if (detail?.deviceId !== deviceId) return;
      setRole(typeof detail.role === 'number' ? detail.role : storedRole(deviceId));
    });
    return () => {
      watcher.stop();
      off();
    };
  }, [deviceId, periodMs]);

  useEffect(() => {
    if (deviceId && role !== null) lastSeen.current.set(deviceId, role);
  }, [deviceId, role]);

  return role;
}
