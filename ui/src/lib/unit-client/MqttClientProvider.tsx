import {
  createContext,
  useContext,
  useEffect,
  useMemo,
  useRef,
  useState,
  useSyncExternalStore,
  type ReactNode,
} from 'react';
import { listen } from '../bridge';
import { useMqttContext } from '../connection/MqttProvider';
import { publishDeviceTopic, unsubscribeDeviceTopics } from '../devices/device-commands';
import { findDevice } from '../groups/groups-commands';
import { useSelection } from '../../hooks/selection';
import { auditLog } from './audit-log';
import { UnitClient, type UnitClientDeps, type UnitClientState } from './unit-client';

// One unit client for every page of the main window, following the selection.

export type MqttClientValue = UnitClient & UnitClientState;

const MqttClientContext = createContext<MqttClientValue | null>(null);

export function MqttClientProvider({
  children,
  deps,
}: {
  children: ReactNode;
  /** Replaces the bridge-backed pieces, for tests. */
  deps?: Partial<UnitClientDeps>;
}) {
  const { subscribeToDeviceTopics, unsubscribeFromDeviceTopics } = useMqttContext();
  const { selection } = useSelection();
  const connection = useRef({ subscribeToDeviceTopics, unsubscribeFromDeviceTopics });
  connection.current = { subscribeToDeviceTopics, unsubscribeFromDeviceTopics };

  const [client] = useState(
    () =>
      new UnitClient({
        subscribe: (id, topics, owner) => connection.current.subscribeToDeviceTopics(id, topics, owner),
        release: (id, topics, owner) => connection.current.unsubscribeFromDeviceTopics(id, topics, owner),
        unsubscribe: unsubscribeDeviceTopics,
        publish: publishDeviceTopic,
        listen: (event, handler) => listen(event, handler),
        username: async (id) => {
          const name = (await findDevice((d) => d.id === id))?.username;
          return typeof name === 'string' ? name : '';
        },
        audit: auditLog,
        ...deps,
      }),
  );

  useEffect(() => {
    client.start();
    return () => client.dispose();
  }, [client]);

  useEffect(() => client.setUnit(selection.deviceId, selection.ipAddress), [client, selection]);

  const state = useSyncExternalStore(client.subscribeState, client.getState);
  // The client's operations are stable; the state fields change with the unit.
  const value = useMemo(
    () => Object.assign(Object.create(client) as UnitClient, state) as MqttClientValue,
    [client, state],
  );
  return <MqttClientContext.Provider value={value}>{children}</MqttClientContext.Provider>;
}

export function useMqttClient(): MqttClientValue {
  const value = useContext(MqttClientContext);
  if (!value) throw new Error('useMqttClient must be used within MqttClientProvider');
  return value;
}
