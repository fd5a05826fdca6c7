import { useEffect, useMemo, useState } from 'react';
import { overlapping, type NotificationInterval } from '../../lib/alarms/alarm-intervals';
import {
  useDeviceTrendNotifications,
  useFileTrendNotifications,
} from '../../lib/history/useTrendNotifications';
import type { FileDataSource } from './trend-commands';
import type { TrendMode } from './template-rules';

// The Trend Logs page's notifications: the unit's alarm history once its trend logs are
// connected, or the imported package's alarm log; the panel's open state and the picked
// notification, which every graph marks while "Show selected on graphs" is on. A change
// of mode, unit or dataset closes the panel and forgets the pick.

export interface NotificationPanelInputs {
  mode: TrendMode;
  deviceId: string;
  ipAddress: string;
  connected: boolean;
  source: FileDataSource;
  range: { startMs: number; endMs: number } | null;
  onError: (text: string) => void;
}

export function useNotificationPanel({
  mode,
  deviceId,
  ipAddress,
  connected,
  source,
  range,
  onError,
}: NotificationPanelInputs) {
  const deviceMode = mode === 'device';
  const device = useDeviceTrendNotifications(
    deviceMode ? deviceId || null : null,
    deviceMode ? ipAddress || null : null,
    deviceMode && connected,
  );
  const fileHistory = mode === 'file' && source.source === 'native' && source.nativeAlarmCount > 0;
  const file = useFileTrendNotifications(fileHistory ? source.nativeBundleId || 'native' : null, fileHistory);
  useEffect(() => {
    if (file.error) onError(file.error);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [file.error]);

  const [open, setOpen] = useState(false);
  const [selectedId, setSelectedId] = useState<string | null>(null);
  const [showOnGraphs, setShowOnGraphs] = useState(true);
  const scope = `${mode}|${deviceId}|${ipAddress}|${source.nativeBundleId}`;
  useEffect(() => {
    setOpen(false);
    setSelectedId(null);
  }, [scope]);

  const all: readonly NotificationInterval[] = deviceMode ? device.intervals : file.intervals;
  const intervals = useMemo(() => overlapping(all, range), [all, range]);
  const selected = intervals.find((i) => i.id === selectedId) ?? null;
  const available = deviceMode ? connected : fileHistory;
  return {
    /** Whether the page offers its "Historical Notifications" button. */
    available,
    open: open && available,
    setOpen,
    panel: {
      intervals,
      selectedId,
      onSelect: setSelectedId,
      showOnGraphs,
      onShowOnGraphs: setShowOnGraphs,
      rangeStartMs: range?.startMs ?? null,
      loading: deviceMode ? device.loading : file.loading,
      onRefresh: deviceMode && ipAddress ? device.refresh : undefined,
    },
    /** What the graphs mark: the pick while the switch is on. */
    marked: showOnGraphs ? selected : null,
  };
}
