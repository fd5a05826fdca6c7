import { emitPageEvent, invokeWithTimeout } from '../../lib/bridge';

// "Refresh all connections": reconnect failed units and poll the connection states,
// with the page-global flag that tells pages mounted meanwhile that a refresh runs.

export const TITLE_BAR_REFRESH_TIMEOUT_MS = 20_000;
export const REFRESH_END_DELAY_MS = 500;
export const REFRESH_SAFETY_MS = 22_000;

declare global {
  interface Window {
    __globalRefreshActive?: boolean;
  }
}

export function setGlobalRefresh(active: boolean) {
  window.__globalRefreshActive = active;
  emitPageEvent('globalRefresh', { active });
  if (!active) emitPageEvent('mqtt:refreshConnectionStates');
}

export function startGlobalRefresh() {
  setGlobalRefresh(true);
  emitPageEvent('mqtt:refreshConnectionStates');
}

/** The title bar's timed call: no arguments, 20 s by default. */
export function reconnectFailedDevices(timeoutMs = TITLE_BAR_REFRESH_TIMEOUT_MS) {
  return invokeWithTimeout('reconnect_failed_devices', null, timeoutMs);
}
