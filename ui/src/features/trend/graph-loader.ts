import { localText } from './date-range';
import {
  DAY_MS,
  DEVICE_IMPORT_REACH_MS,
  devicePoints,
  FILE_QUERY_POINTS,
  importKey,
  readSeriesAnswer,
  widenZoom,
  zoomPoints,
  type HistoricalSeries,
  type ZoomWindow,
} from '../../components/widgets/historical-graph/historical-series';
import type { TrendCommands } from './trend-commands';

// One load of the historical graphs: in device mode the unit's trend data is imported
// for the range (when the import key changed) and the device store queried; in file
// mode the local trend store is queried. React-free so that the rules can be tested.

/** The device store's answer for a unit whose data another import replaced. */
export const isNoLongerLoaded = (error: unknown) =>
  String(error instanceof Error ? error.message : error).includes('no longer loaded');

export type LoadSource = { mode: 'device'; deviceId: string; ipAddress: string } | { mode: 'file' };

export interface LoadRequest {
  source: LoadSource;
  range: ZoomWindow;
  zoom: ZoomWindow | null;
  /** Data points of the widgets being loaded (unique). */
  points: string[];
  /** Data points of all widgets: what a device import covers. */
  allPoints: string[];
  onlyZoomChanged: boolean;
  lastImportKey: string | null;
  now: number;
}

export type LoadOutcome =
  | { kind: 'data'; series: HistoricalSeries; importKey: string | null; now: number }
  /** A zoomed file query found nothing: the zoom to try instead (none: drop the zoom). */
  | { kind: 'widen'; zoom: ZoomWindow | null };

export async function loadGraphs(commands: TrendCommands, request: LoadRequest): Promise<LoadOutcome> {
  const { source, range, zoom, points, now } = request;
  const window = zoom ?? range;
  if (source.mode === 'device') {
    let key = request.lastImportKey;
    const next = importKey(source.deviceId, source.ipAddress, range.startMs, range.endMs, request.allPoints);
    const load = async () => {
      await commands.clearDeviceTrendData(source.deviceId);
      await commands.importDeviceTrendSelection({
        deviceId: source.deviceId,
        ipAddress: source.ipAddress,
        startEpochMs: range.startMs - DEVICE_IMPORT_REACH_MS,
        endEpochMs: Math.min(range.endMs, now),
        topics: [...request.allPoints],
      });
      key = next;
    };
    let imported = false;
    if (!request.onlyZoomChanged && next !== key) {
      await load();
      imported = true;
    }
    const query = () =>
      commands.queryDeviceTrendData({
        deviceId: source.deviceId,
        ipAddress: source.ipAddress,
        startEpochMs: window.startMs - DAY_MS,
        endEpochMs: Math.min(window.endMs + DAY_MS, now),
        topics: points,
        maxPoints: zoom ? zoomPoints(zoom) : devicePoints(points.length, window.endMs - window.startMs),
      });
    let answer: unknown;
    try {
      answer = await query();
    } catch (error) {
      // The store holds one unit at a time: another window (or an earlier road of this
      // page) loaded another unit since. This unit is loaded again, once.
      if (imported || !isNoLongerLoaded(error)) throw error;
      await load();
      answer = await query();
    }
    return { kind: 'data', series: readSeriesAnswer(answer), importKey: key, now };
  }
  const answer = await commands.queryTrendData({
    column_names: points,
    start_time: localText(new Date(window.startMs - DAY_MS)),
    end_time: localText(new Date(window.endMs + DAY_MS)),
    max_points: zoom ? zoomPoints(zoom) : FILE_QUERY_POINTS,
  });
  const series = readSeriesAnswer(answer);
  if (zoom && Object.values(series).every((s) => s.length === 0)) {
    return { kind: 'widen', zoom: widenZoom(zoom, range) };
  }
  return { kind: 'data', series, importKey: request.lastImportKey, now };
}

/** A device import's progress event as the loading overlay says it: chunks done of total. */
export function importProgressText(progress: {
  stage?: unknown;
  completed?: unknown;
  total?: unknown;
}): string | null {
  const completed = Number(progress.completed) || 0;
  const total = Number(progress.total) || 0;
  if (progress.stage === 'Planning') return "Asking the unit's trend server which chunks to load";
  if (progress.stage === 'Downloading' && total > 0)
    return `Downloaded ${completed} of ${total} trend chunks`;
  if (progress.stage === 'Importing') return 'Importing the downloaded chunks';
  return null;
}

/** Whether a change of widget ids is a template switch: all data is then dropped. */
export function isTemplateSwitch(before: readonly string[], after: readonly string[]): boolean {
  const old = new Set(before);
  const fresh = after.filter((id) => !old.has(id)).length;
  return Math.abs(after.length - before.length) > 2 || fresh > 2;
}
