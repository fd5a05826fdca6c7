// The page's own notification bus: window-level custom events by which the data layer
// and the pages tell each other about changes. Fire and forget.

export interface PageEvents {
  deviceConnectionChanged: { deviceId: string; connected: boolean };
  deviceReconnected: { deviceId: string };
  deviceMetaChanged:
    | {
        deviceId: string;
        version?: string | null;
        appId?: string | null;
        nickname?: string | null;
        role?: number | null;
      }
    | { deviceId: string; nicknameCleared: true };
  deviceCredentialsInvalid: { deviceId: string; name: string; reason: string };
  deviceCredentialsValid: { deviceId: string };
  deviceBootStatusChanged: unknown;
  mqttAuthError: unknown;
  mqttBatchRateLimited: unknown;
  deviceWriteFailed: unknown;
  'mqtt:refreshConnectionStates': undefined;
  'mqtt:resubscribeFailed': { deviceId: string; label: string; attempts: number; error: string };
  globalRefresh: { active: boolean };
  'groups:refresh': undefined;
  roleChanged: { deviceId: string; role: number | null };
  '2fa-verify-error': { error: string };
  'splash:complete': undefined;
  /** `returnTo`: the page a successful sign-in goes back to (else the monitoring page). */
  'trigger-device-resign': {
    deviceId: string;
    ipAddress: string;
    showPasswordResetSuccess?: boolean;
    returnTo?: 'users' | 'profile';
  };
}

export type PageEventName = keyof PageEvents;

export function emitPageEvent<K extends PageEventName>(
  name: K,
  ...detail: PageEvents[K] extends undefined ? [] : [PageEvents[K]]
): void {
  window.dispatchEvent(new CustomEvent(name, detail.length ? { detail: detail[0] } : undefined));
}

export function onPageEvent<K extends PageEventName>(
  name: K,
  handler: (detail: PageEvents[K]) => void,
): () => void {
  const listener = (event: Event) => handler((event as CustomEvent<PageEvents[K]>).detail);
  window.addEventListener(name, listener);
  return () => window.removeEventListener(name, listener);
}
