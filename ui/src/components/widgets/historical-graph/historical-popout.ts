import { localText, parseLocalDateTime } from '../../../utils/local-date-time';
import { readSeriesAnswer, type HistoricalSeries, type ZoomWindow } from './historical-series';

// A historical graph in a window of its own: the record the main page hands over (what
// to query and how to draw it), and the pop-out's one query of that record.

export const HISTORICAL_POPOUT_TYPE = 'historical-graph';
export const POPOUT_QUERY_POINTS = 10_000;

export interface HistoricalQueryRecord {
  columnNames: string[];
  /** "YYYY-MM-DD HH:MM:SS" in local time, or null. */
  startTime: string | null;
  endTime: string | null;
  startEpochMs: number | null;
  endEpochMs: number | null;
  deviceId: string | null;
  ipAddress: string | null;
  customYRange: { min: number; max: number } | null;
  breakLargeGaps: boolean;
  displayInCelsius: boolean;
  use24HourTime: boolean;
  hideTooltip: boolean;
  temperatureColumns: string[];
  temperatureDifferenceColumns: string[];
  title: string;
}

/**
 * The pop-out's widget id: the graph's id and its source ("device-<unit>", else
 * "device-<address>", else "file"), with anything but letters, digits, "_" and "-" made
 * "-" so that it is safe in a window label and a page address.
 */
export function historicalPopoutId(widgetId: string, deviceId?: string | null, ipAddress?: string | null) {
  const suffix = deviceId ? `device-${deviceId}` : ipAddress ? `device-${ipAddress}` : 'file';
  return `${widgetId}-${suffix}`.replace(/[^A-Za-z0-9_-]/g, '-');
}

export interface PopoutSource {
  title: string;
  columnNames: readonly string[];
  range: ZoomWindow | null;
  deviceId?: string | null;
  ipAddress?: string | null;
  customYRange: { min: number; max: number } | null;
  breakLargeGaps: boolean;
  displayInCelsius: boolean;
  use24HourTime: boolean;
  hideTooltip: boolean;
  temperatureColumns: readonly string[];
  temperatureDifferenceColumns: readonly string[];
}

export function historicalQueryRecord(source: PopoutSource): HistoricalQueryRecord {
  const { range } = source;
  return {
    columnNames: [...source.columnNames],
    startTime: range ? localText(new Date(range.startMs)) : null,
    endTime: range ? localText(new Date(range.endMs)) : null,
    startEpochMs: range?.startMs ?? null,
    endEpochMs: range?.endMs ?? null,
    deviceId: source.deviceId || null,
    ipAddress: source.ipAddress || null,
    customYRange: source.customYRange,
    breakLargeGaps: source.breakLargeGaps,
    displayInCelsius: source.displayInCelsius,
    use24HourTime: source.use24HourTime,
    hideTooltip: source.hideTooltip,
    temperatureColumns: [...source.temperatureColumns],
    temperatureDifferenceColumns: [...source.temperatureDifferenceColumns],
    title: source.title,
  };
}

const texts = (v: unknown) => (Array.isArray(v) ? v.filter((x): x is string => typeof x === 'string') : []);
const text = (v: unknown) => (typeof v === 'string' && v ? v : null);
const finite = (v: unknown) => (typeof v === 'number' && Number.isFinite(v) ? v : null);

function yRange(v: unknown): { min: number; max: number } | null {
  if (typeof v !== 'object' || v === null) return null;
  const { min, max } = v as { min?: unknown; max?: unknown };
  return typeof min === 'number' && typeof max === 'number' ? { min, max } : null;
}

/** A stored or handed-over record as the pop-out reads it; flags default to off. */
export function readQueryRecord(raw: unknown): HistoricalQueryRecord | null {
  if (typeof raw !== 'object' || raw === null || Array.isArray(raw)) return null;
  const r = raw as Record<string, unknown>;
  return {
    columnNames: texts(r.columnNames),
    startTime: text(r.startTime),
    endTime: text(r.endTime),
    startEpochMs: finite(r.startEpochMs),
    endEpochMs: finite(r.endEpochMs),
    deviceId: text(r.deviceId),
    ipAddress: text(r.ipAddress),
    customYRange: yRange(r.customYRange),
    breakLargeGaps: r.breakLargeGaps === true,
    displayInCelsius: r.displayInCelsius === true,
    use24HourTime: r.use24HourTime === true,
    hideTooltip: r.hideTooltip === true,
    temperatureColumns: texts(r.temperatureColumns),
    temperatureDifferenceColumns: texts(r.temperatureDifferenceColumns),
    title: text(r.title) ?? 'Historical Data',
  };
}

export type Invoke = (command: string, args?: Record<string, unknown>) => Promise<unknown>;

export class PopoutLoadError extends Error {}

const timeOf = (ms: number | null, textValue: string | null) =>
  ms ?? (textValue ? parseLocalDateTime(textValue) : NaN);

/**
 * The pop-out's data: a unit's device store when the record names a unit (or the page's
 * address does) and an address, up to now; otherwise the local trend store over the
 * record's range, or the store's whole range when the record has none.
 */
export async function loadPopoutSeries(
  record: HistoricalQueryRecord,
  addressDeviceId: string | null,
  invoke: Invoke,
  now: number,
): Promise<{ series: HistoricalSeries; window: ZoomWindow }> {
  const deviceId = record.deviceId ?? addressDeviceId;
  if (deviceId && record.ipAddress) {
    const startMs = timeOf(record.startEpochMs, record.startTime);
    const endMs = timeOf(record.endEpochMs, record.endTime);
    if (!Number.isFinite(startMs) || !Number.isFinite(endMs))
      throw new PopoutLoadError('Device trend popout is missing a valid date range');
    const end = Math.min(endMs, now);
    const answer = await invoke('query_device_trend_data', {
      request: {
        deviceId,
        ipAddress: record.ipAddress,
        startEpochMs: startMs,
        endEpochMs: end,
        topics: record.columnNames,
        maxPoints: POPOUT_QUERY_POINTS,
      },
    });
    return { series: readSeriesAnswer(answer), window: { startMs, endMs: end } };
  }
  let [start, end] = [record.startTime, record.endTime];
  if (!start || !end) {
    const bounds = await invoke('get_trend_date_range');
    if (!Array.isArray(bounds) || typeof bounds[0] !== 'string' || typeof bounds[1] !== 'string')
      throw new PopoutLoadError('No data available yet');
    [start, end] = [bounds[0], bounds[1]];
  }
  const answer = await invoke('query_trend_data', {
    request: {
      column_names: record.columnNames,
      start_time: start,
      end_time: end,
      max_points: POPOUT_QUERY_POINTS,
    },
  });
  const window = { startMs: parseLocalDateTime(start), endMs: parseLocalDateTime(end) };
  if (!Number.isFinite(window.startMs) || !Number.isFinite(window.endMs))
    throw new PopoutLoadError('No data available yet');
  return { series: readSeriesAnswer(answer), window };
}
