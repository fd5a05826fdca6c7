import { createContext, useContext, useEffect, useMemo, useState, type ReactNode } from 'react';
import { emitTo, invoke, listen, onPageEvent } from '../bridge';
import { createWindow, getWindow, windowByLabel } from '../bridge/window';
import { shellPlatform } from '../bridge/platform';
import { useSelection } from '../../hooks/selection';
import { useDisplayClock } from '../live/display-clock';
import { PopoutHistoryStore, type HistoryTopic } from './popout-history';
import { PopoutLauncher, type OpenRequest, type PopoutShell } from './popout-launcher';
import { PopoutManager } from './popout-manager';
import { POPOUT_WINDOW_SIZE } from './popout-names';
import type { Series } from '../samples';

// The main page's pop-outs: the manager of open windows, the launcher that opens them
// and hands their data over, and the history that keeps their series growing.

export interface PopoutsValue {
  manager: PopoutManager;
  openWidgetPopup: (request: OpenRequest) => Promise<void>;
  closeAllPopouts: () => void;
}

export interface PopoutHistoryValue {
  register: (entry: { widgetId: string; deviceId: string; topics: HistoryTopic[] }) => void;
  unregister: (widgetId: string, deviceId: string) => void;
  setActiveDevice: (deviceId: string) => void;
  getHistory: (widgetId: string, deviceId: string) => Record<string, Series>;
  subscribe: (widgetId: string, deviceId: string, callback: () => void) => () => void;
}

const PopoutsContext = createContext<{ popouts: PopoutsValue; history: PopoutHistoryValue } | null>(null);

const ignore = () => {};
const SUBSTITUTE_HISTORY: PopoutHistoryValue = {
  register: ignore,
  unregister: ignore,
  setActiveDevice: ignore,
  getHistory: () => ({}),
  subscribe: () => ignore,
};

function defaultShell(): PopoutShell {
  return {
    createWindow: (label, options) =>
      createWindow(label, { ...options, ...POPOUT_WINDOW_SIZE, resizable: true }),
    windowExists: async (label) => (await getWindow(label)) !== null,
    showAndFocus: async (label) => {
      const w = windowByLabel(label);
      await w.show();
      await w.setFocus();
    },
    emitTo: (label, event, payload) => emitTo(label, event, payload),
    listen: (event, handler) => listen(event, (e) => handler(e.payload)),
    platform: shellPlatform,
    theme: () => document.documentElement.getAttribute('data-theme') ?? 'light',
    storage: window.localStorage,
  };
}

export function PopoutProvider({ children, shell }: { children: ReactNode; shell?: PopoutShell }) {
  const [state] = useState(() => {
    const manager = new PopoutManager({
      exists: async (label) => (await getWindow(label)) !== null,
      close: (label) => windowByLabel(label).close(),
      forceClose: (label) => invoke<void>('force_close_widget_popout', { label }),
    });
    const launcher = new PopoutLauncher(shell ?? defaultShell(), manager);
    const openKeys = () =>
      new Set(
        ['graph', 'envelope'].flatMap((type) =>
          manager
            .getActivePopoutsByType(type)
            .filter((p) => p.deviceId)
            .map((p) => PopoutHistoryStore.key(p.deviceId!, p.widgetId)),
        ),
      );
    return { manager, launcher, store: new PopoutHistoryStore(openKeys) };
  });

  useEffect(() => {
    const { store } = state;
    let gone = false;
    const offs: (() => void)[] = [];
    const keep = (off: () => void) => (gone ? off() : offs.push(off));
    Promise.all([
      listen('device_data_batch', (e) => store.applyBatch(e.payload)),
      listen('device_topics_released', (e) => store.applyRelease(e.payload)),
    ]).then(
      (unlisten) => unlisten.forEach(keep),
      (error: unknown) =>
        console.error('[PopoutHistoryContext] failed to register device_data_batch listener:', error),
    );
    offs.push(
      onPageEvent('deviceConnectionChanged', (detail) => {
        if (detail?.connected === false) store.applyDisconnect(detail.deviceId);
      }),
    );
    return () => {
      gone = true;
      offs.forEach((off) => off());
    };
  }, [state]);

  useEffect(() => () => state.launcher.dispose(), [state]);

  const { selection } = useSelection();
  useEffect(() => state.store.setActiveDevice(selection.deviceId), [state, selection.deviceId]);

  const clock = useDisplayClock();
  const value = useMemo(() => {
    const { manager, launcher, store } = state;
    return {
      popouts: {
        manager,
        openWidgetPopup: (request: OpenRequest) => launcher.open(request),
        closeAllPopouts: () => manager.closeAllPopouts(),
      },
      history: {
        register: (entry: Parameters<PopoutHistoryStore['register']>[0]) => store.register(entry),
        unregister: (widgetId: string, deviceId: string) => store.unregister(widgetId, deviceId),
        setActiveDevice: (deviceId: string) => store.setActiveDevice(deviceId),
        getHistory: (widgetId: string, deviceId: string) => store.getHistory(widgetId, deviceId),
        // Those who follow a history draw it, so they are woken on the display clock.
        subscribe: (widgetId: string, deviceId: string, callback: () => void) =>
          store.subscribe(widgetId, deviceId, () => clock.request(callback)),
      },
    };
  }, [state, clock]);
  return <PopoutsContext.Provider value={value}>{children}</PopoutsContext.Provider>;
}

/** The main page's pop-outs; none in a pop-out page. */
export function usePopouts(): PopoutsValue | null {
  return useContext(PopoutsContext)?.popouts ?? null;
}

/** The pop-out history; outside the main page a substitute that holds nothing. */
export function usePopoutHistory(): PopoutHistoryValue {
  return useContext(PopoutsContext)?.history ?? SUBSTITUTE_HISTORY;
}
