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
import { invoke, invokeWithTimeout, listen, onPageEvent, type PageEventName } from '../bridge';
import { useToastContext } from '../../lib/toasts/toast-context';
import { useSelection } from '../../hooks/selection';
import { useDeviceTopicCache } from '../live/DeviceTopicCacheProvider';
import {
  ConnectionController,
  type ConnectionBridge,
  type ConnectionSnapshot,
} from './connection-controller';

// The main page's single owner of unit connections. The controller keeps the state;
// this provider renders from its snapshot, so a live batch that changes no connection
// state does not re-render the pages (they read values through the topic cache hooks).

type Controller = ConnectionController;

export interface MqttContextValue extends ConnectionSnapshot {
  connectAllDevices: Controller['connectAllDevices'];
  reconnectFailedDevices: Controller['reconnectFailedDevices'];
  reconnectDevice: Controller['reconnectDevice'];
  updateSettings: Controller['updateSettings'];
  isDeviceConnected: (deviceId: string) => boolean;
  isDeviceLoading: (deviceId: string) => boolean;
  getConnectionStats: Controller['getConnectionStats'];
  refreshConnectionStates: Controller['refreshConnectionStates'];
  subscribeToDeviceTopics: Controller['subscribeToDeviceTopics'];
  unsubscribeFromDeviceTopics: Controller['unsubscribeFromDeviceTopics'];
  getTopicValue: Controller['getTopicValue'];
  getTopicLastReceivedAt: Controller['getTopicLastReceivedAt'];
  getTopicSampleVersion: Controller['getTopicSampleVersion'];
  subscribeTopicSamples: Controller['subscribeTopicSamples'];
  getUnitSymbolForDevice: (deviceId: string) => '°C' | '°F';
  /** The display values at the time of reading, key "<deviceId>/<topic>"; see `useDeviceData`. */
  readonly deviceData: ReadonlyMap<string, string>;
  isTopicSubscribed: Controller['isTopicSubscribed'];
  controller: Controller;
}

const MqttContext = createContext<MqttContextValue | null>(null);

const defaultBridge: ConnectionBridge = {
  invoke: (command, args) => invoke(command, args),
  invokeWithTimeout: (command, args, ms) => invokeWithTimeout(command, args, ms),
  listen: (event, handler) => listen(event, handler),
};

export function MqttProvider({
  children,
  bridge = defaultBridge,
}: {
  children: ReactNode;
  bridge?: ConnectionBridge;
}) {
  const cache = useDeviceTopicCache();
  const toasts = useToastContext();
  const { selection } = useSelection();
  const live = useRef({ cache, toasts, selection });
  live.current = { cache, toasts, selection };

  const [controller] = useState(
    () =>
      new ConnectionController({
        bridge,
        topicCache: cache.store,
        isCelsius: () => live.current.cache.isDeviceCelsius(''),
        setDisplayUnit: (deviceId, celsius) => live.current.cache.setDeviceDisplayUnit(deviceId, celsius),
        showError: (text) => live.current.toasts.showError(text),
        selectedDeviceId: () => live.current.selection.deviceId,
        emit: (name, detail) => window.dispatchEvent(new CustomEvent(name, { detail })),
        onPageEvent: (name: PageEventName, handler) => onPageEvent(name, handler),
        windowTarget: window,
        storage: window.localStorage,
      }),
  );

  useEffect(() => {
    controller.start();
    return () => controller.stop();
  }, [controller]);

  const snapshot = useSyncExternalStore(controller.subscribe, controller.getSnapshot);
  const value = useMemo<MqttContextValue>(
    () => ({
      ...snapshot,
      connectAllDevices: controller.connectAllDevices,
      reconnectFailedDevices: controller.reconnectFailedDevices,
      reconnectDevice: controller.reconnectDevice,
      updateSettings: controller.updateSettings,
      isDeviceConnected: (id) => snapshot.connectionStates[id] === true,
      isDeviceLoading: (id) => snapshot.loading[id] === true,
      getConnectionStats: controller.getConnectionStats,
      refreshConnectionStates: controller.refreshConnectionStates,
      subscribeToDeviceTopics: controller.subscribeToDeviceTopics,
      unsubscribeFromDeviceTopics: controller.unsubscribeFromDeviceTopics,
      getTopicValue: controller.getTopicValue,
      getTopicLastReceivedAt: controller.getTopicLastReceivedAt,
      getTopicSampleVersion: controller.getTopicSampleVersion,
      subscribeTopicSamples: controller.subscribeTopicSamples,
      getUnitSymbolForDevice: controller.getUnitSymbolForDevice,
      get deviceData() {
        return controller.getDeviceData();
      },
      isTopicSubscribed: controller.isTopicSubscribed,
      controller,
    }),
    [snapshot, controller],
  );
  return <MqttContext.Provider value={value}>{children}</MqttContext.Provider>;
}

export function useMqttContext(): MqttContextValue {
  const value = useContext(MqttContext);
  if (!value) throw new Error('useMqttContext must be used within an MqttProvider');
  return value;
}

/** The context, or nothing outside the provider (the title bar of a pop-out). */
export function useOptionalMqttContext(): MqttContextValue | null {
  return useContext(MqttContext);
}

/** The display values map; re-renders whenever any value changes. */
export function useDeviceData(): ReadonlyMap<string, string> {
  const { controller } = useMqttContext();
  return useSyncExternalStore(controller.subscribeDeviceData, controller.getDeviceData);
}
