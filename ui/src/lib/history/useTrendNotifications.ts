import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import {
  clearAsRow,
  deviceIntervals,
  fileIntervals,
  type DeviceAlarmRow,
  type FileAlarmRow,
  type NotificationInterval,
} from '../alarms/alarm-intervals';
import { useAlarmContext } from '../alarms/AlarmProvider';
import { queryFileAlarmLogs } from './history-calls';
import { useHistoricalData } from './useHistoricalData';

// The notifications the Trend Logs page marks on its graphs: a unit's alarm history of
// the last year with the clears seen while running, or the alarm log of an imported
// package.

export const TREND_NOTIFICATION_DAYS = 365;
export const FILE_NOTIFICATIONS_FAILED = "Couldn't load notifications for this file.";

/** Device mode: loads once per unit and address while `connected`; `refresh` forces a new load. */
export function useDeviceTrendNotifications(
  deviceId: string | null,
  ipAddress: string | null,
  connected: boolean,
) {
  const history = useHistoricalData<DeviceAlarmRow>(deviceId, ipAddress);
  const { observedClears } = useAlarmContext();
  const loaded = useRef('');
  const { fetchData } = history;
  useEffect(() => {
    const key = deviceId && connected ? `${deviceId}|${ipAddress ?? ''}` : '';
    if (!key || loaded.current === key) return;
    loaded.current = key;
    void fetchData({ type: 'alarm', days: TREND_NOTIFICATION_DAYS });
  }, [deviceId, ipAddress, connected, fetchData]);
  const clears = deviceId ? observedClears[deviceId] : undefined;
  const intervals = useMemo(
    () => deviceIntervals([...history.data, ...(clears ?? []).map(clearAsRow)]),
    [history.data, clears],
  );
  const refresh = useCallback(
    () => void fetchData({ type: 'alarm', days: TREND_NOTIFICATION_DAYS, force: true }),
    [fetchData],
  );
  return { intervals, loading: history.loading, refresh };
}

/** File mode: the package's alarm log once per dataset while `enabled`; a failure gives no rows. */
export function useFileTrendNotifications(datasetKey: string | null, enabled: boolean) {
  const [state, setState] = useState<{
    intervals: NotificationInterval[];
    error: string | null;
    loading: boolean;
  }>({
    intervals: [],
    error: null,
    loading: false,
  });
  useEffect(() => {
    if (!datasetKey || !enabled) {
      setState({ intervals: [], error: null, loading: false });
      return;
    }
    let live = true;
    setState((s) => ({ ...s, loading: true }));
    queryFileAlarmLogs(null, null, -1).then(
      (rows) =>
        live &&
        setState({
          intervals: fileIntervals((rows ?? []) as unknown as FileAlarmRow[]),
          error: null,
          loading: false,
        }),
      (error: unknown) => {
        console.error('[TrendNotifications] File alarm log failed:', error);
        if (live) setState({ intervals: [], error: FILE_NOTIFICATIONS_FAILED, loading: false });
      },
    );
    return () => {
      live = false;
    };
  }, [datasetKey, enabled]);
  return state;
}
