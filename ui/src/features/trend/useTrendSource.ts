import { useCallback, useEffect, useRef, useState } from 'react';
import type { AliasMap, DataPoint } from './data-points';
import { EMPTY_RANGE, fullRange, type DateRange } from './date-range';
import { connectedText, readSummary } from './device-summary';
import { EMPTY_SOURCE, type FileDataSource, type TrendCommands } from './trend-commands';

// Where the Trend Logs page's data comes from: the imported local data (file mode) or
// the selected unit's trend server (device mode). Holds the data points, the available
// days, the date range and the device connection; reports through `notify`.

export interface Notify {
  error: (text: string) => void;
  success: (text: string) => void;
  status: (text: string) => void;
}

export interface Connection {
  connected: boolean;
  connecting: boolean;
  failed: boolean;
  /** "<id>:<ip>" of the unit whose trend logs are loaded. */
  loadedUnit: string | null;
}

const NO_CONNECTION: Connection = { connected: false, connecting: false, failed: false, loadedUnit: null };

export function useTrendSource(commands: TrendCommands, notify: Notify) {
  const [ready, setReady] = useState(false);
  const [source, setSource] = useState<FileDataSource>(EMPTY_SOURCE);
  const [points, setPoints] = useState<DataPoint[]>([]);
  const [aliases, setAliases] = useState<AliasMap>({});
  const [days, setDays] = useState<string[]>([]);
  const [range, setRange] = useState<DateRange>(EMPTY_RANGE);
  const full = useRef<DateRange>(EMPTY_RANGE);
  const [hasGap, setHasGap] = useState(false);
  const [fileLoading, setFileLoading] = useState(false);
  const [connection, setConnection] = useState<Connection>(NO_CONNECTION);
  const connecting = useRef(false);
  const selected = useRef('');
  const say = useRef(notify);
  say.current = notify;

  useEffect(() => {
    let live = true;
    commands
      .initTrendLogDb()
      .then((answer) => {
        // A damaged store was kept aside and begun anew: where the old file lies.
        if (typeof answer === 'string') for (const line of answer.split('\n')) say.current.error(line);
      })
      .catch((error) => {
        console.error('[HistoricalDataPage] Failed to open the trend store:', error);
        say.current.error("Couldn't open Trend Logs. Restart the app and try again.");
      })
      .finally(() => live && setReady(true));
    return () => {
      live = false;
    };
  }, [commands]);

  /** Forgets the data points, days, range and connection. */
  const reset = useCallback(() => {
    setPoints([]);
    setAliases({});
    setDays([]);
    setRange(EMPTY_RANGE);
    full.current = EMPTY_RANGE;
    setHasGap(false);
    setConnection(NO_CONNECTION);
  }, []);

  const readSource = useCallback(async () => {
    const next = await commands.getFileDataSource();
    setSource(next ?? EMPTY_SOURCE);
    return next ?? EMPTY_SOURCE;
  }, [commands]);

  const loadFileData = useCallback(async () => {
    setFileLoading(true);
    try {
      await readSource().catch((e) => console.error('[HistoricalDataPage] Data source:', e));
      try {
        setPoints(await commands.getTrendColumns());
      } catch (error) {
        console.error('[HistoricalDataPage] Columns:', error);
        say.current.error("Couldn't load the available data points.");
      }
      let available: string[] = [];
      try {
        available = [...(await commands.getTrendAvailableDates())].sort();
      } catch (error) {
        console.error('[HistoricalDataPage] Dates:', error);
        say.current.error("Couldn't load the available dates.");
      }
      setDays(available);
      setHasGap(await commands.getTrendHasLargeGap().catch(() => false));
      const span = fullRange(available);
      full.current = span;
      setRange((r) => (available.length === 0 ? EMPTY_RANGE : r.start ? r : span));
    } finally {
      setFileLoading(false);
    }
  }, [commands, readSource]);

  const connect = useCallback(
    async (deviceId: string, ipAddress: string, switchFrom: string | null) => {
      if (connecting.current) return;
      if (!ipAddress) {
        say.current.error('Select a device first.');
        return;
      }
      connecting.current = true;
      const unit = `${deviceId}|${ipAddress}`;
      selected.current = unit;
      try {
        if (switchFrom && switchFrom !== `${deviceId}:${ipAddress}`) {
          say.current.status('Switching devices...');
          await commands.clearTrendData().catch((e) => console.error('[HistoricalDataPage] Clear:', e));
          reset();
        }
        setConnection((c) => ({ ...c, connecting: true, failed: false }));
        say.current.status('Connecting to trend logs...');
        const summary = await commands.getDeviceTrendSummary(deviceId, ipAddress);
        if (selected.current !== unit) return;
        const view = readSummary(summary ?? {}, Date.now());
        setPoints(view.points);
        setAliases(view.aliases);
        setDays(view.days);
        const span = view.range
          ? { start: new Date(view.range.startMs), end: new Date(view.range.endMs) }
          : EMPTY_RANGE;
        full.current = span;
        setRange(span);
        setConnection({
          connected: true,
          connecting: false,
          failed: false,
          loadedUnit: `${deviceId}:${ipAddress}`,
        });
        say.current.status('');
        if (!view.range) say.current.error('No trend history on this device yet.');
        else say.current.success(connectedText(view.points.length));
      } catch (error) {
        console.error('[HistoricalDataPage] Trend summary failed:', error);
        if (selected.current !== unit) return;
        setConnection({ connected: false, connecting: false, failed: true, loadedUnit: null });
        say.current.status('');
        say.current.error('Could not reach trend logs.');
      } finally {
        connecting.current = false;
      }
    },
    [commands, reset],
  );

  /** The range control's answer; an empty one restores the full range. */
  const chooseRange = useCallback(
    (next: DateRange) =>
      setRange(next.start ? next : full.current.start ? full.current : fullRange(days, 999)),
    [days],
  );

  return {
    ready,
    source,
    readSource,
    points,
    aliases,
    days,
    range,
    chooseRange,
    hasGap,
    fileLoading,
    connection,
    isConnecting: () => connecting.current,
    loadFileData,
    connect,
    reset,
    forgetUnit: () => (selected.current = ''),
  };
}
