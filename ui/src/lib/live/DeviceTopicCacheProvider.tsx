import {
  createContext,
  useCallback,
  useContext,
  useEffect,
  useMemo,
  useState,
  useSyncExternalStore,
  type ReactNode,
} from 'react';
import { useUserPreferences } from '../preferences/UserPreferencesProvider';
import type { FieldMap } from './batch-fields';
import { pacedSource, useDisplayClock, usePacedSubscribe } from './display-clock';
import { loadDisplayUnits, saveDisplayUnits } from './display-units';
import { temperatureConverter } from './temperature';
import { TopicCacheStore, type TopicCache } from './topic-cache-store';
import type { TopicValueSource } from './topic-values';

// The latest values of the units pages look at. The values live in an external store;
// the context value itself only changes with the display units, so reading a unit's
// values through `useDeviceTopics` re-renders only when that unit's fields change.

export interface DeviceTopicCacheValue {
  store: TopicCacheStore;
  /** The whole cache at the time of reading; use `useTopicCacheSnapshot` to follow it. */
  readonly topicCache: TopicCache;
  setTopicCache: (next: TopicCache) => void;
  getTopicField: (deviceId: string, topic: string, field?: string) => string | undefined;
  updateDeviceTopics: (deviceId: string, fields: FieldMap) => void;
  updateTopicBatches: (
    fieldsByDevice: ReadonlyMap<string, FieldMap>,
    protectedDevices?: Iterable<string>,
  ) => void;
  clearDeviceTopics: (deviceId: string) => void;
  clearErrorTopics: (deviceId: string, topic: string) => void;
  displayUnits: ReadonlyMap<string, boolean>;
  setDisplayUnits: (update: (current: ReadonlyMap<string, boolean>) => ReadonlyMap<string, boolean>) => void;
  setDeviceDisplayUnit: (deviceId: string, celsius: boolean | undefined) => void;
  isDeviceCelsius: (deviceId: string) => boolean;
  storeRawValues: (values: ReadonlyMap<string, number> | Record<string, number>) => void;
  clearRawValues: (keys: Iterable<string>) => void;
}

const DeviceTopicCacheContext = createContext<DeviceTopicCacheValue | null>(null);

export function DeviceTopicCacheProvider({
  children,
  store: given,
}: {
  children: ReactNode;
  store?: TopicCacheStore;
}) {
  const [store] = useState(() => given ?? new TopicCacheStore());
  const { preferences } = useUserPreferences();
  const celsius = preferences.temperatureUnit === 'C';
  const [displayUnits, setDisplayUnitsState] = useState<ReadonlyMap<string, boolean>>(() =>
    loadDisplayUnits(window.localStorage),
  );

  const setDisplayUnits = useCallback(
    (update: (current: ReadonlyMap<string, boolean>) => ReadonlyMap<string, boolean>) => {
      setDisplayUnitsState((current) => {
        const next = update(current);
        if (next !== current) saveDisplayUnits(window.localStorage, next);
        return next;
      });
    },
    [],
  );

  const setDeviceDisplayUnit = useCallback(
    (deviceId: string, value: boolean | undefined) =>
      setDisplayUnits((current) => {
        if (current.get(deviceId) === value) return current;
        const next = new Map(current);
        if (value === undefined) next.delete(deviceId);
        else next.set(deviceId, value);
        return next;
      }),
    [setDisplayUnits],
  );

  const clock = useDisplayClock();
  useEffect(() => {
    temperatureConverter.setDisplayUnit(celsius);
    store.applyDisplayUnit(celsius);
    // The user switched units: the numbers follow their new symbols at once.
    clock.flush();
  }, [celsius, store, clock]);

  const value = useMemo<DeviceTopicCacheValue>(
    () => ({
      store,
      get topicCache() {
        return store.getSnapshot();
      },
      setTopicCache: (next) => {
        store.clearAll();
        store.updateTopicBatches(new Map(Object.entries(next)));
      },
      getTopicField: (deviceId, topic, field) => store.getTopicField(deviceId, topic, field),
      updateDeviceTopics: (deviceId, fields) => store.updateDeviceTopics(deviceId, fields),
      updateTopicBatches: (fields, protectedDevices) => store.updateTopicBatches(fields, protectedDevices),
      clearDeviceTopics: (deviceId) => store.clearDeviceTopics(deviceId),
      clearErrorTopics: (deviceId, topic) => store.clearErrorTopics(deviceId, topic),
      displayUnits,
      setDisplayUnits,
      setDeviceDisplayUnit,
      // The user's preference decides how every unit's values are shown.
      isDeviceCelsius: () => celsius,
      storeRawValues: (values) => store.storeRawValues(values),
      clearRawValues: (keys) => store.clearRawValues(keys),
    }),
    [store, displayUnits, setDisplayUnits, setDeviceDisplayUnit, celsius],
  );
  return <DeviceTopicCacheContext.Provider value={value}>{children}</DeviceTopicCacheContext.Provider>;
}

export function useDeviceTopicCache(): DeviceTopicCacheValue {
  const value = useContext(DeviceTopicCacheContext);
  if (!value) throw new Error('useDeviceTopicCache must be used within a DeviceTopicCacheProvider');
  return value;
}

/** Subscribes to one unit's changes, woken on the display clock. */
function useDeviceSubscribe(store: TopicCacheStore, deviceId: string) {
  const subscribe = useCallback(
    (listener: () => void) => store.subscribeDevice(deviceId, listener),
    [store, deviceId],
  );
  return usePacedSubscribe(subscribe);
}

/** One unit's fields; re-renders only when they change. */
export function useDeviceTopics(deviceId: string): Readonly<FieldMap> {
  const { store } = useDeviceTopicCache();
  const subscribe = useDeviceSubscribe(store, deviceId);
  return useSyncExternalStore(subscribe, () => store.getDevice(deviceId));
}

/** One field of one topic ("value" is the display value). */
export function useTopicField(deviceId: string, topic: string, field = 'value'): string | undefined {
  const fields = useDeviceTopics(deviceId);
  return field === 'value' ? fields[topic] : fields[`${topic}:${field}`];
}

/** The whole cache; re-renders on every change of any unit. */
export function useTopicCacheSnapshot(): TopicCache {
  const { store } = useDeviceTopicCache();
  const subscribe = usePacedSubscribe(store.subscribe);
  return useSyncExternalStore(subscribe, store.getSnapshot);
}

/** One unit's values by key, for cells that subscribe to their own topic. */
export function useDeviceSource(deviceId: string): TopicValueSource {
  const { store } = useDeviceTopicCache();
  const clock = useDisplayClock();
  return useMemo(() => pacedSource(clock, store.source(deviceId)), [store, deviceId, clock]);
}

/**
 * Something worked out from one unit's fields (a flag, a joined list); re-renders only
 * when the result changes, however often the fields do.
 */
export function useDeviceSelector<T extends string | number | boolean | null | undefined>(
  deviceId: string,
  select: (fields: Readonly<FieldMap>) => T,
): T {
  const { store } = useDeviceTopicCache();
  const subscribe = useDeviceSubscribe(store, deviceId);
  return useSyncExternalStore(subscribe, () => select(store.getDevice(deviceId)));
}
