// Times and limits of the connection context, in ms unless named otherwise.
export const CONNECTION_TIMEOUT_MS = 60_000;
export const SUBSCRIPTION_TIMEOUT_MS = 30_000;
export const METADATA_TIMEOUT_MS = 30_000;
export const POLL_INTERVAL_MS = 15_000;
export const POLL_TIMEOUT_MS = 15_000;
export const DISCONNECT_DEBOUNCE_MS = 8_000;
export const CREDENTIAL_REPORT_DELAY_MS = 5_000;
export const CREDENTIAL_REPEAT_WINDOW_MS = 30_000;
export const RETRY_ATTEMPTS = 6;
export const MAX_PENDING_RETRIES = 6;
export const QUALITY_THROTTLE_MS = 1_500;
export const WRITE_FAILURE_RECONNECT_MS = 5_000;
export const DATA_ERROR_MESSAGE_MS = 30_000;
export const PRUNE_INTERVAL_MS = 60_000;
export const STALE_ENTRY_AGE_MS = 7_200_000;

/** Delay before retry attempt n (2..6): 1, 2, 4, 8, then 10 s. */
export const retryDelay = (attempt: number) => Math.min(2 ** (attempt - 2) * 1000, 10_000);

const CREDENTIAL_WORDS = [
  'credential',
  'password',
  'authentication',
  'auth failed',
  'not authorized',
  'unauthorized',
  'access revoked',
  'access denied',
  'user not found',
  'invalid user',
  'invalid password',
  'login invalid',
  'bad username',
];

export function isCredentialError(error: unknown): boolean {
  const text = String(error ?? '').toLowerCase();
  return CREDENTIAL_WORDS.some((word) => text.includes(word));
}

// The back end's texts for a connection that one side refused (in the TLS handshake or
// in the broker's answer): they name the side and what to check, so the side bar shows
// them like a credential error.
const TLS_REFUSAL_WORDS = ['client certificate', 'broker certificate', 'tls handshake', "unit's broker"];

export function isTlsRefusal(error: unknown): boolean {
  const text = String(error ?? '').toLowerCase();
  return TLS_REFUSAL_WORDS.some((word) => text.includes(word));
}

const LOST_LINK_WORDS = ['broker disconnected', 'not connected', 'client disconnected', 'connection lost'];

export function isLostLinkReason(reason: unknown): boolean {
  const text = String(reason ?? '').toLowerCase();
  return LOST_LINK_WORDS.some((word) => text.includes(word));
}

/** A unit log history day topic: never shown as a data error. */
export const isHistoryDayTopic = (topic: unknown) =>
  typeof topic === 'string' && /^sts\/i\/importExport\/(alarm|audit)\/\d{4}_\d{2}_\d{2}$/.test(topic);

export const NETWORK_PROFILE_KEY = 'mqttNetworkProfile';
export const SYSTEM_TOPICS = ['cfg/i/displayInCelsius'];
