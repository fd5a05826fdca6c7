import { readPayload } from '../bridge';
import type { PublishArgs } from '../devices/device-commands';
import { acceptUpdate, parseBatch, releaseTopic, type RevisionMap } from '../live';
import type { WriteMode } from '../units/version';
import { isUnrecordedTopic, type AuditLog } from './audit-log';
import { encodePayload, failureText, isNotConnectedError, readReceivedValue, resolveTopic } from './payload';

// The selected unit's topics as the configuration screens use them: counted
// subscriptions, batched to the back end, the latest value of each topic for late
// subscribers, and writes either as change records (units from 1.2 on, and units of
// unknown version) or published on the topic itself. A write answers true only once
// it has reached the unit's broker; a failed one puts the shown value back.

const TAG = '[mqttClient]';
export const SUBSCRIBE_BATCH_MS = 16;
export const RELEASE_BATCH_MS = 50;
export const WRITE_LOCK_MS = 2500;
export const CONFIG_RESULT_TOPIC = 'sts/i/gc/configResult';
const OWNER = 'configUI';

export type TopicValue = string | number;
export interface MessageMeta {
  retain: boolean;
  live: boolean;
}
export type MessageListener = (topic: string, value: TopicValue, meta?: MessageMeta) => void;

export interface UnitClientDeps {
  /** Subscribes through the connection context; false when the back end refused. */
  subscribe: (deviceId: string, topics: string[], owner: string) => Promise<boolean>;
  /** Releases through the connection context. */
  release: (deviceId: string, topics: string[], owner: string) => Promise<unknown>;
  /** `unsubscribe_device_topics`; rejects with the back end's error. */
  unsubscribe: (deviceId: string, topics: string[], owner: string) => Promise<void>;
  publish: (args: PublishArgs) => Promise<void>;
  listen: (event: string, handler: (event: { payload: unknown }) => void) => Promise<() => void>;
  username: (deviceId: string) => Promise<string>;
  audit: Pick<AuditLog, 'sendAuditLog' | 'resetLocalAddress'>;
  now?: () => number;
}

export interface UnitClientState {
  connected: boolean;
  publishMode: WriteMode;
}

type Timer = ReturnType<typeof setTimeout>;

export class UnitClient {
  private deviceId = '';
  private ipAddress = '';
  private username = '';
  private mode: WriteMode = 'audit';
  private counts = new Map<string, number>();
  private values = new Map<string, TopicValue>();
  private listeners: MessageListener[] = [];
  private pendingSubscribe = new Set<string>();
  private pendingRelease = new Set<string>();
  private subscribeTimer: Timer | null = null;
  private releaseTimer: Timer | null = null;
  private locks = new Map<string, Timer>();
  private revisions: RevisionMap = new Map();
  private unlisteners: (() => void)[] = [];
  private stateListeners = new Set<() => void>();
  private state: UnitClientState = { connected: false, publishMode: 'audit' };
  private generation = 0;
  private readonly now: () => number;

  constructor(private readonly deps: UnitClientDeps) {
    this.now = deps.now ?? Date.now;
  }

  // ---- life ----

  start() {
    const on = (event: string, handler: (payload: unknown) => void) =>
      this.deps
        .listen(event, (e) => handler(e.payload))
        .then((off) => this.unlisteners.push(off))
        .catch(() => {});
    void on('device_data_batch', (p) => this.onBatch(p));
    void on('device_topics_released', (p) => this.onReleased(p));
    void on('device_connected', (p) => this.onConnection(p, true));
    void on('device_disconnected', (p) => this.onConnection(p, false));
  }

  dispose() {
    this.unlisteners.splice(0).forEach((off) => off());
    this.leaveUnit('Cleanup on unmount error:');
  }

  /** Follows the page's selection; everything of the previous unit is let go. */
  setUnit(deviceId: string, ipAddress: string) {
    if (deviceId === this.deviceId && ipAddress === this.ipAddress) return;
    if (deviceId !== this.deviceId) this.leaveUnit('ACTIVE cleanup error:');
    this.deviceId = deviceId;
    this.ipAddress = ipAddress;
    this.username = '';
    this.setState({ connected: deviceId !== '' });
    const generation = this.generation;
    if (deviceId) {
      this.deps.username(deviceId).then(
        (name) => generation === this.generation && (this.username = name),
        () => {},
      );
    }
  }

  private leaveUnit(failureLabel: string) {
    this.generation++;
    const old = this.deviceId;
    const topics = [...this.counts.keys()];
    if (old && topics.length > 0) {
      this.deps.release(old, topics, OWNER).catch((error: unknown) => {
        if (!isNotConnectedError(error)) console.error(`${TAG} ${failureLabel}`, error);
      });
    }
    this.counts.clear();
    this.values.clear();
    this.listeners = [];
    this.stopTimers();
    this.pendingSubscribe.clear();
    this.pendingRelease.clear();
    this.locks.forEach(clearTimeout);
    this.locks.clear();
    this.deps.audit.resetLocalAddress();
  }

  private stopTimers() {
    if (this.subscribeTimer) clearTimeout(this.subscribeTimer);
    if (this.releaseTimer) clearTimeout(this.releaseTimer);
    this.subscribeTimer = this.releaseTimer = null;
  }

  // ---- state for the provider ----

  readonly getState = () => this.state;
  readonly subscribeState = (listener: () => void) => {
    this.stateListeners.add(listener);
    return () => void this.stateListeners.delete(listener);
  };
  private setState(patch: Partial<UnitClientState>) {
    const next = { ...this.state, ...patch };
    if (next.connected === this.state.connected && next.publishMode === this.state.publishMode) return;
    this.state = next;
    this.stateListeners.forEach((l) => l());
  }

  readonly setPublishMode = (mode: WriteMode) => {
    this.mode = mode;
    this.setState({ publishMode: mode });
  };

  // ---- subscriptions ----

  private resolve(topic: string) {
    return resolveTopic(topic, this.deviceId);
  }

  private lower(topic: string) {
    const count = (this.counts.get(topic) ?? 0) - 1;
    if (count > 0) this.counts.set(topic, count);
    else this.counts.delete(topic);
  }

  private cancelRelease(topic: string) {
    if (this.pendingRelease.delete(topic) && this.pendingRelease.size === 0 && this.releaseTimer) {
      clearTimeout(this.releaseTimer);
      this.releaseTimer = null;
    }
  }

  private replayCached(topics: readonly string[]) {
    queueMicrotask(() => {
      for (const topic of topics) {
        const value = this.values.get(topic);
        if (value !== undefined) this.notify(topic, value, { retain: true, live: false });
      }
    });
  }

  readonly subscribe = async (topic: string, _qos = 1): Promise<boolean> => {
    if (!this.deviceId) return false;
    const resolved = this.resolve(topic);
    this.cancelRelease(resolved);
    const before = this.counts.get(resolved) ?? 0;
    this.counts.set(resolved, before + 1);
    if (before > 0) {
      this.replayCached([resolved]);
      return true;
    }
    if (resolved === CONFIG_RESULT_TOPIC) {
      let ok = false;
      try {
        ok = await this.deps.subscribe(this.deviceId, [resolved], 'configApply');
      } catch (error) {
        console.error(`${TAG} configResult subscription failed:`, error);
      }
      if (!ok) this.lower(resolved);
      return ok;
    }
    this.pendingSubscribe.add(resolved);
    this.subscribeTimer ??= setTimeout(() => void this.flushSubscribe(), SUBSCRIBE_BATCH_MS);
    return true;
  };

  private async flushSubscribe() {
    this.subscribeTimer = null;
    const topics = [...this.pendingSubscribe];
    this.pendingSubscribe.clear();
    if (topics.length === 0 || !this.deviceId) return;
    const generation = this.generation;
    let ok = false;
    try {
      ok = await this.deps.subscribe(this.deviceId, topics, OWNER);
    } catch (error) {
      console.error(`${TAG} Batch subscribe error`, error);
    }
    if (generation !== this.generation) return;
    if (ok) this.replayCached(topics);
    else topics.forEach((t) => this.lower(t));
  }

  readonly unsubscribe = async (topic: string): Promise<boolean> => {
    if (!this.deviceId) return false;
    const resolved = this.resolve(topic);
    const count = this.counts.get(resolved) ?? 0;
    if (count === 0) return true;
    if (count > 1) {
      this.counts.set(resolved, count - 1);
      return true;
    }
    this.forget(resolved);
    return true;
  };

  private forget(topic: string) {
    this.counts.delete(topic);
    this.values.delete(topic);
    this.pendingRelease.add(topic);
    this.releaseTimer ??= setTimeout(() => void this.flushRelease(), RELEASE_BATCH_MS);
  }

  private async flushRelease() {
    this.releaseTimer = null;
    const topics = [...this.pendingRelease];
    this.pendingRelease.clear();
    if (topics.length === 0 || !this.deviceId) return;
    try {
      await this.deps.unsubscribe(this.deviceId, topics, OWNER);
    } catch (error) {
      if (!isNotConnectedError(error)) console.error(`${TAG} Batch unsubscribe error:`, error);
    }
  }

  readonly subscribeToPage = async (topics: readonly string[]): Promise<Record<string, TopicValue>> => {
    if (!this.deviceId) return {};
    const named = topics.map((topic) => [topic, this.resolve(topic)] as const);
    const fresh: string[] = [];
    for (const [, resolved] of named) {
      this.cancelRelease(resolved);
      const before = this.counts.get(resolved) ?? 0;
      this.counts.set(resolved, before + 1);
      if (before === 0 && !fresh.includes(resolved)) fresh.push(resolved);
    }
    if (fresh.length > 0) {
      const generation = this.generation;
      let ok = false;
      try {
        ok = await this.deps.subscribe(this.deviceId, fresh, OWNER);
      } catch (error) {
        console.error(`${TAG} subscribePage error`, error);
      }
      if (!ok && generation === this.generation) fresh.forEach((t) => this.lower(t));
    }
    const initial: Record<string, TopicValue> = {};
    for (const [topic, resolved] of named) {
      const value = this.values.get(resolved);
      if (value !== undefined) initial[topic] = value;
    }
    return initial;
  };

  readonly unsubscribeFromPage = async (topics: readonly string[]): Promise<boolean> => {
    for (const topic of topics) {
      const resolved = this.resolve(topic);
      const count = this.counts.get(resolved) ?? 0;
      if (count > 1) this.counts.set(resolved, count - 1);
      else if (count === 1) this.forget(resolved);
    }
    return true;
  };

  readonly subscribePageWithListener = async (topics: readonly string[], listener: MessageListener) => {
    if (topics.length === 0) return { unsubscribe: () => {}, initialValues: {} };
    const wanted = new Set(topics.map((t) => this.resolve(t)));
    const filtered: MessageListener = (topic, value, meta) => {
      if (wanted.has(topic)) listener(topic, value, meta);
    };
    this.addMessageListener(filtered);
    const initialValues = await this.subscribeToPage(topics);
    return {
      unsubscribe: () => {
        this.removeMessageListener(filtered);
        void this.unsubscribeFromPage(topics);
      },
      initialValues,
    };
  };

  /** Releases every counted topic at once, as the tab panel does when leaving configuration. */
  readonly forceCleanupConfigSubscriptions = () => {
    const topics = [...this.counts.keys()];
    if (this.deviceId && topics.length > 0) {
      this.deps.unsubscribe(this.deviceId, topics, OWNER).catch((error: unknown) => {
        if (!isNotConnectedError(error)) console.error(`${TAG} Force cleanup error:`, error);
      });
    }
    this.counts.clear();
    this.values.clear();
    this.pendingSubscribe.clear();
    if (this.subscribeTimer) clearTimeout(this.subscribeTimer);
    this.subscribeTimer = null;
  };

  // ---- values ----

  readonly addMessageListener = (fn: MessageListener) => {
    if (typeof fn !== 'function') {
      console.warn(`${TAG} addMessageListener called with non-function:`, typeof fn);
      return;
    }
    this.listeners.push(fn);
  };
  readonly removeMessageListener = (fn: MessageListener) => {
    this.listeners = this.listeners.filter((l) => l !== fn);
  };

  readonly getValue = (topic: string) => this.values.get(this.resolve(topic));
  readonly getValues = (topics: readonly string[]) => {
    const out: Record<string, TopicValue> = {};
    for (const topic of topics) {
      const value = this.getValue(topic);
      if (value !== undefined) out[topic] = value;
    }
    return out;
  };
  readonly refreshTopics = (topics: readonly string[]) => this.getValues(topics);
  readonly isSubscribed = (topic: string) => (this.counts.get(this.resolve(topic)) ?? 0) > 0;
  readonly isPublishLocked = (topic: string) => this.locks.has(this.resolve(topic));
  readonly clearPublishLocks = (topics?: readonly string[]) => {
    const which = topics ? topics.map((t) => this.resolve(t)) : [...this.locks.keys()];
    for (const topic of which) {
      clearTimeout(this.locks.get(topic));
      this.locks.delete(topic);
    }
  };
  readonly injectValue = (topic: string, payload: string) =>
    this.dispatch(this.resolve(topic), payload, { retain: false, live: false });

  private notify(topic: string, value: TopicValue, meta?: MessageMeta) {
    for (const listener of [...this.listeners]) {
      try {
        listener(topic, value, meta);
      } catch (error) {
        console.error(`${TAG} Message listener error:`, error);
      }
    }
  }

  private dispatch(topic: string, payload: string, meta: MessageMeta) {
    if (this.locks.has(topic)) return;
    const value = readReceivedValue(topic, payload);
    this.values.set(topic, value);
    this.notify(topic, value, meta);
  }

  // ---- events ----

  private onBatch(payload: unknown) {
    if (!this.deviceId) return;
    let updates;
    try {
      updates = parseBatch(payload);
    } catch (error) {
      console.error(`${TAG} device_data_batch parse error`, error);
      return;
    }
    const now = this.now();
    for (const update of updates) {
      if (update.deviceId !== this.deviceId || !acceptUpdate(this.revisions, update, now)) continue;
      this.dispatch(update.topic, update.payload, {
        retain: update.retain === true,
        live: update.live === true,
      });
    }
  }

  private onReleased(payload: unknown) {
    let p: { deviceId?: unknown; topics?: unknown; releasedRevision?: unknown };
    try {
      p = readPayload(payload);
    } catch {
      return;
    }
    if (!this.deviceId || p?.deviceId !== this.deviceId || !Array.isArray(p.topics)) return;
    const revision = typeof p.releasedRevision === 'number' ? p.releasedRevision : undefined;
    for (const topic of p.topics) {
      if (typeof topic !== 'string') continue;
      if (releaseTopic(this.revisions, this.deviceId, topic, revision, this.now())) this.values.delete(topic);
    }
  }

  private onConnection(payload: unknown, connected: boolean) {
    let p: { id?: unknown; deviceId?: unknown };
    try {
      p = readPayload(payload);
    } catch {
      return;
    }
    const id = p?.id ?? p?.deviceId;
    if (!this.deviceId || id !== this.deviceId) return;
    this.setState({ connected });
    if (!connected) {
      this.counts.clear();
      this.values.clear();
      return;
    }
    const topics = [...this.counts.keys()];
    if (topics.length === 0) return;
    this.deps.subscribe(this.deviceId, topics, 'configUI-reconnect').catch((error: unknown) => {
      console.error(`${TAG} Failed to re-subscribe after reconnect:`, error);
    });
  }

  // ---- writes ----

  private applyLocal(topic: string, payload: unknown, encoded: string): TopicValue {
    const value = typeof payload === 'number' ? payload : encoded;
    this.values.set(topic, value);
    this.notify(topic, value);
    return value;
  }

  /** Puts the value shown before a write back, unless something newer replaced it. */
  private restore(topic: string, written: TopicValue, previous: TopicValue | undefined) {
    if (this.values.get(topic) !== written) return;
    if (previous === undefined) this.values.delete(topic);
    else {
      this.values.set(topic, previous);
      this.notify(topic, previous);
    }
  }

  private lock(topic: string) {
    clearTimeout(this.locks.get(topic));
    this.locks.set(
      topic,
      setTimeout(() => this.locks.delete(topic), WRITE_LOCK_MS),
    );
  }

  private async record(topic: string, encoded: string, ptName: string) {
    // The records themselves and the login data are never recorded: such a write sends
    // nothing, which is no failure.
    if (isUnrecordedTopic(topic)) return true;
    return this.deps.audit.sendAuditLog(this.deviceId, topic, encoded, {
      ptName,
      deviceIp: this.ipAddress,
      username: this.username,
    });
  }

  readonly publish = async (topic: string, payload: unknown, qos = 1, retain = true, ptName = '') => {
    if (!this.deviceId) {
      console.warn(`${TAG} publish called but no deviceId`);
      return false;
    }
    const deviceId = this.deviceId;
    const resolved = this.resolve(topic);
    const encoded = encodePayload(payload, deviceId);
    const previous = this.values.get(resolved);
    if (this.mode === 'direct') {
      try {
        await this.deps.publish({ deviceId, topic: resolved, payload: encoded, qos, retain });
      } catch (error) {
        const e = error as { code?: unknown; stack?: unknown };
        console.error(`${TAG} MQTT publish error:`, failureText(error), e?.code, e?.stack);
        return false;
      }
      this.applyLocal(resolved, payload, encoded);
      return true;
    }
    const written = this.applyLocal(resolved, payload, encoded);
    if (await this.record(topic, encoded, ptName)) return true;
    if (deviceId === this.deviceId) this.restore(resolved, written, previous);
    return false;
  };

  readonly publishChange = async (topic: string, payload: unknown, ptName = '') => {
    if (!this.deviceId) {
      console.warn(`${TAG} publishChange called but no deviceId`);
      return false;
    }
    const deviceId = this.deviceId;
    const resolved = this.resolve(topic);
    const encoded = encodePayload(payload, deviceId);
    const previous = this.values.get(resolved);
    const written = this.applyLocal(resolved, payload, encoded);
    // The unit's echo of the old or new value must not overwrite what the user chose.
    this.lock(resolved);
    let sent: boolean;
    if (this.mode === 'audit') {
      sent = await this.record(topic, encoded, ptName);
    } else {
      try {
        await this.deps.publish({ deviceId, topic: resolved, payload: encoded, qos: 0, retain: true });
        sent = true;
      } catch (error) {
        console.error(`${TAG} publishChange error:`, error);
        sent = false;
      }
    }
    if (!sent && deviceId === this.deviceId) {
      this.clearPublishLocks([topic]);
      this.restore(resolved, written, previous);
    }
    return sent;
  };

  readonly publishDirect = async (topic: string, payload: unknown, qos = 1, retain = true) => {
    if (!this.deviceId) return false;
    try {
      await this.deps.publish({
        deviceId: this.deviceId,
        topic: this.resolve(topic),
        payload: encodePayload(payload, this.deviceId),
        qos,
        retain,
      });
      return true;
    } catch (error) {
      console.error(`${TAG} publishDirect error:`, error);
      return false;
    }
  };
}
