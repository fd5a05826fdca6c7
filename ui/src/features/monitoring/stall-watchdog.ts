// Watches that a unit's values keep arriving while it is connected. After 25 s without
// any, it asks the back end how the unit's transport is: a healthy transport gets one
// resubscription (at most one a minute); a stalled one is resubscribed once and then
// reconnected.

const TAG = '[MonitoringPage]';
export const WATCHDOG_INTERVAL_MS = 5000;
export const STALL_AFTER_MS = 25_000;
export const CHECK_SPACING_MS = 25_000;
export const RESUBSCRIBE_SPACING_MS = 60_000;

export type TransportState = 'disconnected' | 'unknown' | 'transport-stale' | 'transport-active';

export interface TransportHealth {
  connected: boolean;
  transport: TransportState;
}

export interface WatchdogDeps {
  deviceId: string;
  topics: readonly string[];
  now(): number;
  isConnected(): boolean;
  lastReceivedAt(topic: string): number | undefined;
  health(): Promise<unknown>;
  resubscribeCommand(): Promise<unknown>;
  subscribeAgain(): Promise<unknown>;
  reconnect(): Promise<unknown>;
}

const TRANSPORTS: readonly string[] = ['disconnected', 'unknown', 'transport-stale', 'transport-active'];

export function readHealth(answer: unknown): TransportHealth {
  const a = answer as Partial<TransportHealth> | null;
  if (
    typeof a !== 'object' ||
    a === null ||
    typeof a.connected !== 'boolean' ||
    !TRANSPORTS.includes(String(a.transport))
  ) {
    throw new Error('Invalid MQTT transport health response');
  }
  return { connected: a.connected, transport: a.transport as TransportState };
}

export class StallWatchdog {
  private startedAt: number;
  private stale = 0;
  private checking = false;
  private lastCheckAt = -Infinity;
  private lastResubscribeAt = -Infinity;
  private stopped = false;

  constructor(private readonly deps: WatchdogDeps) {
    this.startedAt = deps.now();
  }

  stop() {
    this.stopped = true;
  }

  /** One round; the page calls it every five seconds. */
  async tick(): Promise<void> {
    const d = this.deps;
    if (this.stopped) return;
    if (!d.isConnected()) {
      this.stale = 0;
      return;
    }
    const newest = Math.max(-Infinity, ...d.topics.map((t) => d.lastReceivedAt(t) ?? -Infinity));
    const since = newest === -Infinity ? this.startedAt : newest;
    const now = d.now();
    const age = now - since;
    if (age < STALL_AFTER_MS) {
      this.stale = 0;
      return;
    }
    if (this.checking || now - this.lastCheckAt < CHECK_SPACING_MS) return;
    this.checking = true;
    this.lastCheckAt = now;
    try {
      const health = readHealth(await d.health());
      if (this.stopped || !health.connected) return;
      const seconds = Math.round(age / 1000);
      const short = d.deviceId.slice(0, 8);
      if (health.transport === 'transport-active') {
        this.stale = 0;
        if (d.now() - this.lastResubscribeAt >= RESUBSCRIBE_SPACING_MS) {
          this.lastResubscribeAt = d.now();
          await d.resubscribeCommand();
        }
      } else if (health.transport === 'transport-stale') {
        this.stale += 1;
        if (this.stale >= 2) {
          console.warn(`${TAG} Still stalled after ${seconds}s on ${short}…; escalating to reconnect_device`);
          this.stale = 0;
          await d
            .reconnect()
            .catch((error: unknown) =>
              console.error(`${TAG} reconnectDevice failed for ${d.deviceId}:`, error),
            );
        } else {
          console.warn(
            `${TAG} No data received for ${seconds}s on ${short}…; forcing resubscribe of ${d.topics.length} topics`,
          );
          await d.subscribeAgain();
        }
      }
    } catch (error) {
      console.warn(`${TAG} Unable to verify transport health; not forcing a reconnect:`, error);
    } finally {
      this.checking = false;
    }
  }
}
