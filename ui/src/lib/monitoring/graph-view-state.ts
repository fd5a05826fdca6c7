import type { YRange } from './graph-scale';
import { LIVE_WINDOW_MS, type TimeRange } from './graph-time';

// How each graph was last viewed, per unit and widget, for the life of the page: its
// custom Y range, its zoom and its hidden series.

export interface GraphViewState {
  customYRange: YRange | null;
  zoomRange: TimeRange | null;
  inactiveSeries: string[];
}

const states = new Map<string, GraphViewState>();
const key = (deviceId: string, widgetId: string) => `${deviceId}\0${widgetId}`;
const EMPTY: GraphViewState = { customYRange: null, zoomRange: null, inactiveSeries: [] };

/** The saved view; a zoom that ended more than an hour ago is forgotten. */
export function readGraphViewState(deviceId: string, widgetId: string, now = Date.now()): GraphViewState {
  const state = states.get(key(deviceId, widgetId)) ?? EMPTY;
  if (state.zoomRange && state.zoomRange.endMs < now - LIVE_WINDOW_MS) return { ...state, zoomRange: null };
  return state;
}

export function writeGraphViewState(deviceId: string, widgetId: string, state: GraphViewState) {
  states.set(key(deviceId, widgetId), state);
}
