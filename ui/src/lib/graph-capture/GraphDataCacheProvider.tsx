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
import { onPageEvent } from '../bridge';
import { useMqttContext } from '../connection/MqttProvider';
import { useDeviceTopicCache } from '../live/DeviceTopicCacheProvider';
import { pacedSubscribe, useDisplayClock, usePacedSubscribe } from '../live/display-clock';
import { useSelection } from '../../hooks/selection';
import type { Series, SeriesByTitle, SeriesSource } from '../samples';
import { GraphCaptureStore, type CaptureTopic } from './graph-capture-store';

// The application's one capture of live graph values (see GraphCaptureStore).

export interface GraphDataCacheValue {
  getSeries: (deviceId: string, title: string) => Series;
  getAllForDevice: (deviceId: string) => Record<string, Series>;
  clearDevice: (deviceId: string) => void;
  registerCaptureTopics: (deviceId: string, topics: readonly CaptureTopic[]) => void;
  version: number;
}

const Context = createContext<GraphCaptureStore | null>(null);

export function GraphDataCacheProvider({ children }: { children: ReactNode }) {
  const mqtt = useMqttContext();
  const { store: cache, isDeviceCelsius } = useDeviceTopicCache();
  const { selection } = useSelection();
  const controller = mqtt.controller;
  // The store lives as long as the page: it asks the display unit of now, not of its making.
  const celsius = useRef(isDeviceCelsius);
  celsius.current = isDeviceCelsius;
  const [store] = useState(
    () =>
      new GraphCaptureStore({
        subscribe: (d, t, o) => void controller.subscribeToDeviceTopics(d, t, o),
        unsubscribe: (d, t, o) => void controller.unsubscribeFromDeviceTopics(d, t, o),
        field: (d, t, f) => cache.getTopicField(d, t, f),
        sampleVersion: (d, t) => controller.getTopicSampleVersion(d, t),
        watchSamples: (d, listener) => controller.subscribeTopicSamples(d, listener),
        isConnected: (d) => controller.isDeviceConnected(d),
        isCelsius: () => celsius.current(''),
        now: Date.now,
      }),
  );

  useEffect(() => store.setSelectedDevice(selection.deviceId), [store, selection.deviceId]);
  useEffect(() => {
    const offCache = cache.subscribe(() => store.capture());
    const offs = [
      offCache,
      onPageEvent('deviceConnectionChanged', (d) => d && store.connectionChanged(d.deviceId, d.connected)),
      onPageEvent('deviceReconnected', (d) => d && store.connectionChanged(d.deviceId, true)),
    ];
    return () => offs.forEach((off) => off());
  }, [store, cache]);
  return <Context.Provider value={store}>{children}</Context.Provider>;
}

export function useGraphDataCache(): GraphDataCacheValue {
  const store = useContext(Context);
  if (!store) throw new Error('useGraphDataCache must be used within GraphDataCacheProvider');
  const subscribe = usePacedSubscribe(store.subscribe);
  const version = useSyncExternalStore(subscribe, store.getVersion);
  return useMemo(
    () => ({
      getSeries: (d: string, t: string) => store.getSeries(d, t),
      getAllForDevice: (d: string) => store.getAllForDevice(d),
      clearDevice: (d: string) => store.clearDevice(d),
      registerCaptureTopics: (d: string, topics: readonly CaptureTopic[]) =>
        store.registerCaptureTopics(d, topics),
      version,
    }),
    [store, version],
  );
}

/** Outside the provider (a pop-out page), none. */
export function useOptionalGraphCapture(): GraphCaptureStore | null {
  return useContext(Context);
}

/** The store itself, for pages that register topics without following every capture. */
export function useGraphCaptureStore(): GraphCaptureStore {
  const store = useContext(Context);
  if (!store) throw new Error('useGraphCaptureStore must be used within GraphDataCacheProvider');
  return store;
}

/**
 * One graph's captured series under `titles` (the catalogue's titles) as a source it
 * follows itself, woken on the display clock: its series read the same object until one
 * of them changes, so a capture of other points draws nothing there.
 */
export function useCapturedSeries(deviceId: string, titles: readonly string[]): SeriesSource {
  const store = useGraphCaptureStore();
  const clock = useDisplayClock();
  return useMemo(() => {
    let kept: SeriesByTitle | null = null;
    return {
      read: () => {
        const series: Record<string, Series> = {};
        for (const title of titles) {
          const points = store.seriesOf(deviceId, title);
          if (points) series[title] = points;
        }
        const keys = Object.keys(series);
        if (kept && keys.length === Object.keys(kept).length && keys.every((t) => kept![t] === series[t]))
          return kept;
        kept = series;
        return series;
      },
      subscribe: pacedSubscribe(clock, store.subscribe),
    };
  }, [store, clock, deviceId, titles]);
}
