import type { PageEventName, PageEvents } from '../bridge';
import {
  METADATA_TOPICS,
  storedAppId,
  storedNickname,
  storedVersion,
  usableNickname,
} from '../devices/metadata';
import {
  acceptUpdate,
  buildBatchFields,
  mergeDeviceData,
  parseBatch,
  releaseTopic,
  topicKey,
  topicSampleVersion,
  type RevisionMap,
  type TopicCacheStore,
} from '../live';
import * as C from './constants';
import { SubscriptionTable, cleanTopics, inFlightKey } from './subscriptions';

// Everything the main page knows about unit connections, outside React: connection
// states with their debounce and sequence checks, link quality, credential problems,
// topic subscriptions per owner and the application of live batches. The provider
// renders from `getSnapshot` and hands the rest to the pages through stable functions.

const TAG = '[MqttContext]';
const USE_TAG = '[useMqtt]';

export interface ConnectionBridge {
  invoke<T = unknown>(command: string, args?: Record<string, unknown>): Promise<T>;
  invokeWithTimeout<T = unknown>(
    command: string,
    args: Record<string, unknown> | null,
    ms: number,
  ): Promise<T>;
  listen(event: string, handler: (event: { payload: unknown }) => unknown): Promise<() => void>;
}

export interface ConnectionDeps {
  bridge: ConnectionBridge;
  topicCache: TopicCacheStore;
  isCelsius: () => boolean;
  setDisplayUnit: (deviceId: string, celsius: boolean) => void;
  showError: (text: string) => void;
  selectedDeviceId: () => string;
  emit: <K extends PageEventName>(name: K, detail?: PageEvents[K]) => void;
  onPageEvent: (name: PageEventName, handler: () => void) => () => void;
  /** Receives the window's online and offline events. */
  windowTarget?: EventTarget;
  storage?: Pick<Storage, 'getItem' | 'setItem'>;
  now?: () => number;
}

export interface DeviceQuality {
  quality: string;
  rttMs: number | null;
}

export interface MqttSettings {
  broker: string;
  port: number;
  networkProfile: string;
}

export interface ConnectionSnapshot {
  connectionStates: Readonly<Record<string, boolean>>;
  deviceQuality: Readonly<Record<string, DeviceQuality>>;
  deviceErrors: Readonly<Record<string, string>>;
  dataErrors: Readonly<Record<string, string>>;
  loading: Readonly<Record<string, boolean>>;
  settings: MqttSettings;
  isConnecting: boolean;
  networkAvailable: boolean;
}

type Json = Record<string, unknown>;

function parseEventPayload(payload: unknown): Json {
  const value = typeof payload === 'string' ? JSON.parse(payload) : payload;
  if (typeof value !== 'object' || value === null) throw new Error('payload is not an object');
  return value as Json;
}

const text = (value: unknown) => (typeof value === 'string' ? value : undefined);
const errorText = (error: unknown) => (error instanceof Error ? error.message : String(error));

// Connect-all is single flight across every provider of the page.
let pageConnectAll: Promise<boolean> | null = null;

interface UnitBook {
  lastSeq: number;
  changedAt?: number;
  disconnectTimer?: ReturnType<typeof setTimeout>;
  reportTimer?: ReturnType<typeof setTimeout>;
  lastReport?: { reason: string; at: number };
  retryTimers: ReturnType<typeof setTimeout>[];
  qualityAt?: number;
  writeReconnectAt?: number;
  dataErrorAt?: number;
  missingSeqLogged: Set<boolean>;
}

export class ConnectionController {
  private snapshot: ConnectionSnapshot;
  private listeners = new Set<() => void>();
  private dataListeners = new Set<() => void>();
  private deviceData: ReadonlyMap<string, string> = new Map();
  private lastReceived = new Map<string, number>();
  private revisions: RevisionMap = new Map();
  private subscriptions = new SubscriptionTable();
  private inFlight = new Set<string>();
  private books = new Map<string, UnitBook>();
  private seenConnected = new Set<string>();
  private sampleListeners = new Map<string, Set<() => void>>();
  private cleanups: (() => void)[] = [];
  private generation = 0;
  private ownConnectAll = false;
  private readonly now: () => number;

  constructor(private readonly deps: ConnectionDeps) {
    this.now = deps.now ?? Date.now;
    let profile = 'auto';
    try {
      profile = deps.storage?.getItem(C.NETWORK_PROFILE_KEY) || 'auto';
    } catch {
      profile = 'auto';
    }
    this.snapshot = {
      connectionStates: {},
      deviceQuality: {},
      deviceErrors: {},
      dataErrors: {},
      loading: {},
      settings: { broker: 'localhost', port: 8883, networkProfile: profile },
      isConnecting: false,
      networkAvailable: true,
    };
  }

  // ---- store ----

  readonly getSnapshot = () => this.snapshot;
  readonly subscribe = (listener: () => void) => {
    this.listeners.add(listener);
    return () => void this.listeners.delete(listener);
  };
  readonly getDeviceData = () => this.deviceData;
  readonly subscribeDeviceData = (listener: () => void) => {
    this.dataListeners.add(listener);
    return () => void this.dataListeners.delete(listener);
  };

  private update(patch: Partial<ConnectionSnapshot>) {
    this.snapshot = { ...this.snapshot, ...patch };
    for (const listener of [...this.listeners]) listener();
  }

  private patchMap<
    K extends 'connectionStates' | 'deviceQuality' | 'deviceErrors' | 'dataErrors' | 'loading',
  >(key: K, deviceId: string, value: ConnectionSnapshot[K][string] | undefined) {
    const current = this.snapshot[key] as Record<string, unknown>;
    if (value === undefined ? !(deviceId in current) : current[deviceId] === value) return;
    const next = { ...current };
    if (value === undefined) delete next[deviceId];
    else next[deviceId] = value;
    this.update({ [key]: next } as Partial<ConnectionSnapshot>);
  }

  private setDeviceData(next: ReadonlyMap<string, string>) {
    if (next === this.deviceData) return;
    this.deviceData = next;
    for (const listener of [...this.dataListeners]) listener();
  }

  private book(deviceId: string): UnitBook {
    let book = this.books.get(deviceId);
    if (!book) {
      book = { lastSeq: -1, retryTimers: [], missingSeqLogged: new Set() };
      this.books.set(deviceId, book);
    }
    return book;
  }

  // ---- reads ----

  isDeviceConnected = (deviceId: string) => this.snapshot.connectionStates[deviceId] === true;
  isDeviceLoading = (deviceId: string) => this.snapshot.loading[deviceId] === true;
  isTopicSubscribed = (deviceId: string, topic: string) => this.subscriptions.has(deviceId, topic);
  getTopicValue = (deviceId: string, topic: string) => this.deviceData.get(topicKey(deviceId, topic));
  getTopicLastReceivedAt = (deviceId: string, topic: string) =>
    this.lastReceived.get(topicKey(deviceId, topic));
  getTopicSampleVersion = (deviceId: string, topic: string) =>
    topicSampleVersion(this.revisions, deviceId, topic);
  getConnectionStats = () => {
    const states = Object.values(this.snapshot.connectionStates);
    const connected = states.filter(Boolean).length;
    return { total: states.length, connected, disconnected: states.length - connected };
  };
  getUnitSymbolForDevice = () => (this.deps.isCelsius() ? '°C' : '°F');

  subscribeTopicSamples = (deviceId: string, callback: () => void) => {
    let set = this.sampleListeners.get(deviceId);
    if (!set) this.sampleListeners.set(deviceId, (set = new Set()));
    set.add(callback);
    return () => void set.delete(callback);
  };

  // ---- lifecycle ----

  start() {
    const generation = ++this.generation;
    const alive = () => generation === this.generation;
    const every = (ms: number, fn: () => void) => {
      const id = setInterval(fn, ms);
      this.cleanups.push(() => clearInterval(id));
    };
    void this.startUp(alive);
    every(C.POLL_INTERVAL_MS, () => void this.refreshConnectionStates());
    every(C.PRUNE_INTERVAL_MS, () => void this.prune());
    void this.prune();
    const target = this.deps.windowTarget;
    if (target) {
      const online = () => this.onOnline();
      const offline = () => this.update({ networkAvailable: false });
      target.addEventListener('online', online);
      target.addEventListener('offline', offline);
      this.cleanups.push(() => {
        target.removeEventListener('online', online);
        target.removeEventListener('offline', offline);
      });
    }
    this.cleanups.push(
      this.deps.onPageEvent('mqtt:refreshConnectionStates', () => void this.refreshConnectionStates()),
    );
  }

  stop() {
    this.generation++;
    for (const cleanup of this.cleanups.splice(0)) cleanup();
    for (const book of this.books.values()) {
      clearTimeout(book.disconnectTimer);
      clearTimeout(book.reportTimer);
      book.retryTimers.forEach(clearTimeout);
      book.disconnectTimer = book.reportTimer = undefined;
      book.retryTimers = [];
    }
  }

  private async listenTo(name: string, handler: (payload: unknown) => void, alive: () => boolean) {
    const unlisten = await this.deps.bridge.listen(name, (event) => handler(event.payload));
    // A registration that completes after the provider went away is removed at once.
    if (!alive()) unlisten();
    else this.cleanups.push(unlisten);
  }

  private async startUp(alive: () => boolean) {
    const { bridge } = this.deps;
    try {
      await bridge.invoke('set_network_tolerance_profile', {
        profile: this.snapshot.settings.networkProfile,
      });
    } catch (error) {
      console.error(`${TAG} Failed to apply network profile:`, error);
    }
    try {
      const states = this.readStates(await bridge.invoke('get_device_connection_states'));
      const now = this.now();
      for (const id of Object.keys(states)) this.book(id).changedAt = now;
      if (alive()) this.update({ connectionStates: states });
    } catch (error) {
      console.error('Failed to fetch device connection states', error);
    }
    try {
      const groups = this.readGroups(await bridge.invoke('get_groups'));
      const missing = groups.flatMap((g) => g.devices).filter((d) => !d.username || !d.password);
      if (alive() && missing.length > 0) {
        const next = { ...this.snapshot.connectionStates };
        for (const d of missing) next[d.id] = false;
        this.update({ connectionStates: next });
      }
    } catch (error) {
      console.error('Unable to pre-mark missing-credential devices', error);
    }
    if (!alive()) return;
    const first: [string, (p: unknown) => void][] = [
      ['device_connected', (p) => this.onDeviceConnected(p)],
      ['device_disconnected', (p) => this.onDeviceDisconnected(p)],
      ['device_boot_status', (p) => this.onBootStatus(p)],
      ['device:credentials-invalid', (p) => this.onCredentialsInvalid(p)],
      ['device:credentials-valid', (p) => this.onCredentialsValid(p)],
      ['device:access-revoked', (p) => this.onAccessRevoked(p)],
      ['device_offline_processes_updated', (p) => this.onOfflineProcesses(p)],
      ['device_data_batch', (p) => this.applyBatch(p)],
      ['device_quality_updated', (p) => this.onQuality(p)],
    ];
    try {
      for (const [name, handler] of first) await this.listenTo(name, handler, alive);
    } catch (error) {
      console.error(`${USE_TAG} Failed to subscribe to connection events:`, error);
      return;
    }
    for (const [name, handler] of [
      ['mqtt_connection_error', (p: unknown) => this.onConnectionError(p)],
      ['mqtt_connection_success', (p: unknown) => this.onConnectionSuccess(p)],
    ] as const) {
      try {
        await this.listenTo(name, handler, alive);
      } catch (error) {
        console.error(`${USE_TAG} subscribe ${name} failed`, error);
      }
    }
    if (!alive()) return;
    await this.connectAllDevices();
    if (!alive()) return;
    const later: [string, (p: unknown) => void][] = [
      ['network_changed', (p) => this.onNetworkChanged(p)],
      ['mqtt_auth_error', (p) => this.onAuthError(p)],
      ['mqtt_batch_rate_limited', (p) => this.onRateLimited(p)],
      ['device_write_failed', (p) => this.onWriteFailed(p)],
      ['device_topics_released', (p) => this.onTopicsReleased(p)],
      ['mqtt_data_error', (p) => this.onDataError(p)],
    ];
    for (const [name, handler] of later) {
      try {
        await this.listenTo(name, handler, alive);
      } catch (error) {
        console.error(`${USE_TAG} subscribe ${name} failed`, error);
      }
    }
    try {
      await bridge.invoke('subscribe_system_topics', { topics: C.SYSTEM_TOPICS });
    } catch (error) {
      console.error(`${USE_TAG} Failed to subscribe to system topics:`, error);
    }
  }

  private readStates(value: unknown): Record<string, boolean> {
    const list = typeof value === 'string' ? JSON.parse(value) : value;
    const states: Record<string, boolean> = {};
    if (Array.isArray(list)) {
      for (const pair of list)
        if (Array.isArray(pair) && typeof pair[0] === 'string') states[pair[0]] = pair[1] === true;
    }
    return states;
  }

  private readGroups(value: unknown): { devices: { id: string; username?: string; password?: string }[] }[] {
    const data = typeof value === 'string' ? JSON.parse(value) : value;
    const groups = (data as { groups?: unknown })?.groups;
    if (!Array.isArray(groups)) return [];
    return groups.map((g) => ({ devices: Array.isArray(g?.devices) ? g.devices : [] }));
  }

  // ---- connection state ----

  private applyState(deviceId: string, connected: boolean, seq: unknown) {
    const book = this.book(deviceId);
    if (typeof seq === 'number') {
      if (seq < book.lastSeq) return;
      book.lastSeq = seq;
    } else if (!book.missingSeqLogged.has(connected)) {
      book.missingSeqLogged.add(connected);
      console.warn(`${TAG} Connection event missing seq; stale-event protection is limited`);
    }
    if (connected) {
      clearTimeout(book.disconnectTimer);
      book.disconnectTimer = undefined;
      if (this.snapshot.connectionStates[deviceId] !== true) this.setConnected(deviceId, true);
      return;
    }
    if (book.disconnectTimer !== undefined || this.snapshot.connectionStates[deviceId] !== true) return;
    book.disconnectTimer = setTimeout(() => {
      book.disconnectTimer = undefined;
      if (this.snapshot.connectionStates[deviceId] === true) this.setConnected(deviceId, false);
    }, C.DISCONNECT_DEBOUNCE_MS);
  }

  private setConnected(deviceId: string, connected: boolean) {
    this.book(deviceId).changedAt = this.now();
    this.patchMap('connectionStates', deviceId, connected);
    try {
      this.deps.emit('deviceConnectionChanged', { deviceId, connected });
    } catch (error) {
      console.error(`${TAG} Failed to dispatch deviceConnectionChanged:`, error);
    }
  }

  private disconnectNow(deviceId: string) {
    this.applyState(deviceId, false, undefined);
  }

  private resetUnit(deviceId: string) {
    const book = this.book(deviceId);
    clearTimeout(book.reportTimer);
    book.reportTimer = undefined;
    book.lastReport = undefined;
    book.retryTimers.forEach(clearTimeout);
    book.retryTimers = [];
    book.writeReconnectAt = undefined;
    for (const key of [...this.inFlight]) if (key.startsWith(`${deviceId}|`)) this.inFlight.delete(key);
    const prefix = `${deviceId}/`;
    for (const key of [...this.lastReceived.keys()])
      if (key.startsWith(prefix)) this.lastReceived.delete(key);
    for (const key of [...this.revisions.keys()]) if (key.startsWith(prefix)) this.revisions.delete(key);
    if ([...this.deviceData.keys()].some((key) => key.startsWith(prefix))) {
      this.setDeviceData(new Map([...this.deviceData].filter(([key]) => !key.startsWith(prefix))));
    }
    this.deps.topicCache.clearDeviceTopics(deviceId);
    this.patchMap('deviceQuality', deviceId, undefined);
  }

  // ---- credential reports ----

  private reportCredentials(
    deviceId: string,
    name: string,
    reason = 'Credentials invalid',
    immediate = false,
  ) {
    const book = this.book(deviceId);
    const now = this.now();
    if (book.lastReport?.reason === reason && now - book.lastReport.at < C.CREDENTIAL_REPEAT_WINDOW_MS)
      return;
    book.lastReport = { reason, at: now };
    clearTimeout(book.reportTimer);
    book.reportTimer = setTimeout(
      () => {
        book.reportTimer = undefined;
        this.deps.emit('deviceCredentialsInvalid', { deviceId, name, reason });
        this.patchMap('deviceErrors', deviceId, reason);
      },
      immediate ? 0 : C.CREDENTIAL_REPORT_DELAY_MS,
    );
  }

  private cancelReport(deviceId: string, forget = false) {
    const book = this.book(deviceId);
    clearTimeout(book.reportTimer);
    book.reportTimer = undefined;
    if (forget) book.lastReport = undefined;
  }

  // ---- event handlers ----

  private parsed(name: string, payload: unknown): Json | undefined {
    try {
      return parseEventPayload(payload);
    } catch (error) {
      console.error(`Failed to parse ${name} event:`, error);
      return undefined;
    }
  }

  private onDeviceConnected(payload: unknown) {
    const p = this.parsed('device_connected', payload);
    const deviceId = text(p?.id) ?? text(p?.deviceId);
    if (!p || !deviceId) return;
    const connected = p.connected !== false;
    const first = connected && !this.seenConnected.has(deviceId);
    if (first) this.resetUnit(deviceId);
    this.patchMap('deviceErrors', deviceId, undefined);
    this.applyState(deviceId, connected, p.seq);
    if (!connected) return;
    if (first) {
      this.seenConnected.add(deviceId);
      this.retried(deviceId, 'refresh_device_metadata', () =>
        this.deps.bridge.invokeWithTimeout('refresh_device_metadata', { deviceId }, C.METADATA_TIMEOUT_MS),
      );
    } else {
      if (this.deps.selectedDeviceId() === deviceId) {
        this.deps.bridge
          .invokeWithTimeout('refresh_device_metadata', { deviceId }, C.METADATA_TIMEOUT_MS)
          .catch(() => {});
      }
      this.deps.emit('deviceReconnected', { deviceId });
    }
  }

  /** Runs `call` up to six times, 1, 2, 4, 8 and 10 s apart; at most six timers per unit. */
  private retried(deviceId: string, label: string, call: () => Promise<unknown>) {
    const book = this.book(deviceId);
    const attempt = (n: number) => {
      call().catch((error: unknown) => {
        if (n >= C.RETRY_ATTEMPTS) {
          console.error(`${TAG} ${label} failed after retries:`, error);
          this.deps.emit('mqtt:resubscribeFailed', { deviceId, label, attempts: n, error: errorText(error) });
          this.deps.emit('mqtt:refreshConnectionStates');
          return;
        }
        if (book.retryTimers.length >= C.MAX_PENDING_RETRIES) clearTimeout(book.retryTimers.shift());
        const timer = setTimeout(
          () => {
            book.retryTimers = book.retryTimers.filter((t) => t !== timer);
            attempt(n + 1);
          },
          C.retryDelay(n + 1),
        );
        book.retryTimers.push(timer);
      });
    };
    attempt(1);
  }

  private onDeviceDisconnected(payload: unknown) {
    const p = this.parsed('device_disconnected', payload);
    const deviceId = text(p?.id) ?? text(p?.deviceId);
    if (!p || !deviceId) return;
    this.applyState(deviceId, p.connected === true, p.seq);
    this.patchMap('loading', deviceId, undefined);
  }

  private onBootStatus(payload: unknown) {
    const p = this.parsed('device_boot_status', payload);
    const deviceId = text(p?.deviceId) ?? text(p?.id);
    if (!p || !deviceId) return;
    const name = text(p.deviceName) ?? text(p.name) ?? '';
    const message = text(p.message) ?? text(p.reason);
    switch (p.status) {
      case 'waiting_for_login_metadata':
        this.cancelReport(deviceId);
        break;
      case 'invalid_credentials':
        this.reportCredentials(deviceId, name, message || 'Invalid credentials');
        break;
      case 'boot_metadata_timeout':
        this.cancelReport(deviceId);
        this.disconnectNow(deviceId);
        break;
      case 'ready':
        this.cancelReport(deviceId, true);
        this.patchMap('deviceErrors', deviceId, undefined);
        break;
    }
    this.deps.emit('deviceBootStatusChanged', p);
  }

  private onCredentialsInvalid(payload: unknown) {
    const p = this.parsed('device:credentials-invalid', payload);
    const deviceId = text(p?.deviceId);
    if (!p || !deviceId) return;
    this.reportCredentials(
      deviceId,
      text(p.deviceName) ?? '',
      text(p.reason) || undefined,
      p.source === 'corvane-auth',
    );
  }

  private onCredentialsValid(payload: unknown) {
    const p = this.parsed('device:credentials-valid', payload);
    const deviceId = text(p?.deviceId);
    if (!p || !deviceId) return;
    this.cancelReport(deviceId, true);
    this.patchMap('deviceErrors', deviceId, undefined);
    this.deps.emit('deviceCredentialsValid', { deviceId });
  }

  private onAccessRevoked(payload: unknown) {
    const p = this.parsed('device:access-revoked', payload);
    const deviceId = text(p?.deviceId);
    if (!p || !deviceId) return;
    this.reportCredentials(deviceId, text(p.deviceName) ?? '', text(p.reason) || 'Access revoked');
  }

  private onOfflineProcesses(payload: unknown) {
    const p = this.parsed('device_offline_processes_updated', payload);
    const deviceId = text(p?.deviceId);
    if (!p || !deviceId) return;
    this.patchMap('loading', deviceId, p.loading === true ? true : undefined);
  }

  private onQuality(payload: unknown) {
    let p: Json;
    try {
      p = parseEventPayload(payload);
    } catch (error) {
      console.error(`${USE_TAG} device_quality_updated parse error`, error);
      return;
    }
    const deviceId = text(p.deviceId);
    if (!deviceId) return;
    const quality = text(p.quality) ?? 'disconnected';
    const rttMs = typeof p.rttMs === 'number' && Number.isFinite(p.rttMs) ? p.rttMs : null;
    const book = this.book(deviceId);
    const now = this.now();
    if (quality !== 'disconnected') {
      if (book.qualityAt !== undefined && now - book.qualityAt < C.QUALITY_THROTTLE_MS) return;
      book.qualityAt = now;
    }
    const current = this.snapshot.deviceQuality[deviceId];
    if (current?.quality !== quality || current?.rttMs !== rttMs)
      this.patchMap('deviceQuality', deviceId, { quality, rttMs });
    if (quality !== 'disconnected') return;
    const connected = this.snapshot.connectionStates[deviceId] === true;
    if (connected && book.changedAt !== undefined && now - book.changedAt < C.QUALITY_THROTTLE_MS) return;
    if (connected) this.disconnectNow(deviceId);
  }

  private onConnectionError(payload: unknown) {
    const p = this.parsed('mqtt_connection_error', payload);
    const deviceId = text(p?.deviceId) ?? text(p?.id);
    if (!p || !deviceId) return;
    const error = p.error;
    if (C.isCredentialError(error)) {
      this.reportCredentials(
        deviceId,
        text(p.deviceName) ?? text(p.name) ?? '',
        text(error) || 'Credentials invalid',
      );
      return;
    }
    this.cancelReport(deviceId);
    this.disconnectNow(deviceId);
    if (!C.isCredentialError(this.snapshot.deviceErrors[deviceId]))
      this.patchMap('deviceErrors', deviceId, undefined);
  }

  private onConnectionSuccess(payload: unknown) {
    const p = this.parsed('mqtt_connection_success', payload);
    const deviceId = text(p?.deviceId) ?? text(p?.id);
    if (!p || !deviceId) return;
    this.cancelReport(deviceId, true);
    this.patchMap('deviceErrors', deviceId, undefined);
  }

  private onNetworkChanged(payload: unknown) {
    const p = this.parsed('network_changed', payload);
    if (p) this.update({ networkAvailable: p.networkAvailable === true });
  }

  private onAuthError(payload: unknown) {
    const p = this.parsed('mqtt_auth_error', payload);
    if (!p) return;
    console.error(`${TAG} Auth error for ${String(p.deviceId)}: ${String(p.error)}`);
    this.deps.emit('mqttAuthError', p);
  }

  private onRateLimited(payload: unknown) {
    const p = this.parsed('mqtt_batch_rate_limited', payload);
    if (!p) return;
    console.warn(`${TAG} Batch worker rate limited: ${String(p.message)}`);
    this.deps.emit('mqttBatchRateLimited', p);
  }

  private onWriteFailed(payload: unknown) {
    const p = this.parsed('device_write_failed', payload);
    if (!p) return;
    const deviceId = text(p.deviceId);
    console.error(`${TAG} Write failed for ${String(p.deviceId)} ${String(p.topic)}: ${String(p.reason)}`);
    this.deps.emit('deviceWriteFailed', p);
    if (!deviceId || !C.isLostLinkReason(p.reason)) return;
    const book = this.book(deviceId);
    const now = this.now();
    if (book.writeReconnectAt !== undefined && now - book.writeReconnectAt < C.WRITE_FAILURE_RECONNECT_MS)
      return;
    book.writeReconnectAt = now;
    this.disconnectNow(deviceId);
    this.deps.bridge
      .invokeWithTimeout('reconnect_device', { deviceId }, C.CONNECTION_TIMEOUT_MS)
      .catch((error: unknown) =>
        console.error(`${TAG} reconnect after write-failed failed for ${deviceId}:`, error),
      );
  }

  private onTopicsReleased(payload: unknown) {
    const p = this.parsed('device_topics_released', payload);
    const deviceId = text(p?.deviceId);
    if (!p || !deviceId || !Array.isArray(p.topics) || p.topics.length === 0) return;
    const released = typeof p.releasedRevision === 'number' ? p.releasedRevision : undefined;
    const now = this.now();
    let data: Map<string, string> | null = null;
    for (const topic of p.topics) {
      if (typeof topic !== 'string') continue;
      if (!releaseTopic(this.revisions, deviceId, topic, released, now)) continue;
      const key = topicKey(deviceId, topic);
      if (this.deviceData.has(key)) (data ??= new Map(this.deviceData)).delete(key);
      this.lastReceived.delete(key);
      this.deps.topicCache.clearErrorTopics(deviceId, topic, true);
    }
    if (data) this.setDeviceData(data);
  }

  private onDataError(payload: unknown) {
    const p = this.parsed('mqtt_data_error', payload);
    const deviceId = text(p?.deviceId);
    if (!p || !deviceId) return;
    const error = String(p.error ?? '');
    this.patchMap('dataErrors', deviceId, error);
    if (C.isHistoryDayTopic(p.topic)) return;
    const book = this.book(deviceId);
    const now = this.now();
    if (book.dataErrorAt !== undefined && now - book.dataErrorAt < C.DATA_ERROR_MESSAGE_MS) return;
    book.dataErrorAt = now;
    this.deps.showError(error);
  }

  // ---- live values ----

  applyBatch(payload: unknown) {
    let accepted;
    try {
      const now = this.now();
      accepted = parseBatch(payload).filter((u) => acceptUpdate(this.revisions, u, now));
    } catch (error) {
      console.error('Failed to process device_data_batch event:', error);
      return;
    }
    if (accepted.length === 0) return;
    const fields = buildBatchFields(accepted, this.deps.isCelsius());

    for (const [deviceId, loading] of fields.loading) {
      if ((this.snapshot.loading[deviceId] === true) !== loading)
        this.patchMap('loading', deviceId, loading || undefined);
    }
    for (const [deviceId, celsius] of fields.displayCelsius) this.deps.setDisplayUnit(deviceId, celsius);
    for (const [key, at] of fields.lastReceived) this.lastReceived.set(key, at);

    const cache = this.deps.topicCache;
    cache.clearRawValues(fields.droppedRaw);
    cache.storeRawValues(fields.rawValues);
    this.setDeviceData(
      mergeDeviceData(this.deviceData, fields.deviceData, (key) => {
        const slash = key.indexOf('/');
        return this.subscriptions.has(key.slice(0, slash), key.slice(slash + 1));
      }),
    );
    cache.updateTopicBatches(fields.fieldsByDevice, this.subscriptions.devices());

    for (const deviceId of fields.liveDevices) {
      for (const listener of [...(this.sampleListeners.get(deviceId) ?? [])]) listener();
    }
    for (const [deviceId, unitFields] of fields.fieldsByDevice) {
      const version = unitFields[METADATA_TOPICS.version];
      const appId = unitFields[METADATA_TOPICS.appId];
      const nickname = unitFields[METADATA_TOPICS.nickname];
      if (version === undefined && appId === undefined && nickname === undefined) continue;
      this.deps.emit('deviceMetaChanged', {
        deviceId,
        version: version ?? storedVersion(deviceId),
        appId: appId ?? storedAppId(deviceId),
        nickname: nickname !== undefined ? usableNickname(nickname) : storedNickname(deviceId),
      });
    }
  }

  // ---- commands ----

  connectAllDevices = (): Promise<boolean> => {
    if (pageConnectAll) return pageConnectAll;
    if (this.ownConnectAll) return Promise.resolve(false);
    this.ownConnectAll = true;
    this.update({ isConnecting: true });
    const { broker, port } = this.snapshot.settings;
    const run = this.deps.bridge
      .invoke('connect_all_devices', { broker, port })
      .then(
        () => true,
        (error: unknown) => {
          console.error('Failed to connect all devices:', error);
          return false;
        },
      )
      .finally(() => {
        pageConnectAll = null;
        this.ownConnectAll = false;
        this.update({ isConnecting: false });
      });
    pageConnectAll = run;
    return run;
  };

  reconnectFailedDevices = async () => {
    try {
      return await this.deps.bridge.invokeWithTimeout(
        'reconnect_failed_devices',
        null,
        C.CONNECTION_TIMEOUT_MS,
      );
    } catch (error) {
      console.error(`${TAG} Failed to reconnect failed devices:`, error);
      this.deps.emit('mqtt:refreshConnectionStates');
      throw error;
    }
  };

  reconnectDevice = async (deviceId: string) => {
    try {
      return await this.deps.bridge.invokeWithTimeout(
        'reconnect_device',
        { deviceId },
        C.CONNECTION_TIMEOUT_MS,
      );
    } catch (error) {
      console.error(`${TAG} Failed to reconnect device ${deviceId}:`, error);
      this.deps.emit('mqtt:refreshConnectionStates');
      throw error;
    }
  };

  private onOnline() {
    this.update({ networkAvailable: true });
    this.deps.bridge
      .invoke('reconnect_failed_devices')
      .catch((error: unknown) => console.error(`${TAG} online reconnect failed:`, error));
  }

  refreshConnectionStates = async () => {
    try {
      const states = this.readStates(
        await this.deps.bridge.invokeWithTimeout('get_device_connection_states', null, C.POLL_TIMEOUT_MS),
      );
      const now = this.now();
      const current = this.snapshot.connectionStates;
      for (const id of Object.keys(states)) if (!this.books.get(id)?.changedAt) this.book(id).changedAt = now;
      const ids = Object.keys(states);
      const same =
        ids.length === Object.keys(current).length && ids.every((id) => current[id] === states[id]);
      if (!same) this.update({ connectionStates: states });
    } catch (error) {
      console.error(`${USE_TAG} Failed to refresh connection states:`, error);
    }
  };

  subscribeToDeviceTopics = async (deviceId: string, topics: readonly string[], owner = 'main') => {
    if (!deviceId) return false;
    const clean = cleanTopics(topics);
    if (clean.length === 0) return true;
    const key = inFlightKey(deviceId, owner, clean);
    if (this.inFlight.has(key)) return true;
    this.inFlight.add(key);
    try {
      await this.deps.bridge.invokeWithTimeout(
        'subscribe_device_topics',
        { deviceId, topics: clean, owner },
        C.SUBSCRIPTION_TIMEOUT_MS,
      );
      this.subscriptions.add(deviceId, owner, clean);
      return true;
    } catch (error) {
      console.error(`${USE_TAG} subscribe_device_topics failed`, {
        deviceId,
        owner,
        topicCount: clean.length,
        error,
      });
      return false;
    } finally {
      this.inFlight.delete(key);
    }
  };

  unsubscribeFromDeviceTopics = async (deviceId: string, topics: readonly string[], owner = 'main') => {
    if (!deviceId) return false;
    const clean = cleanTopics(topics);
    if (clean.length === 0) return true;
    try {
      await this.deps.bridge.invokeWithTimeout(
        'unsubscribe_device_topics',
        { deviceId, topics: clean, owner },
        C.SUBSCRIPTION_TIMEOUT_MS,
      );
      this.subscriptions.remove(deviceId, owner, clean);
      return true;
    } catch (error) {
      console.error(`${USE_TAG} unsubscribe_device_topics failed`, error);
      return false;
    }
  };

  updateSettings = (patch: Partial<MqttSettings>) => {
    this.update({ settings: { ...this.snapshot.settings, ...patch } });
    const profile = patch.networkProfile;
    if (profile === undefined) return;
    try {
      this.deps.storage?.setItem(C.NETWORK_PROFILE_KEY, profile);
    } catch {
      // The profile still applies for this run.
    }
    this.deps.bridge
      .invoke('set_network_tolerance_profile', { profile })
      .catch((error: unknown) => console.error(`${TAG} Failed to set network profile:`, error));
  };

  // ---- pruning ----

  private async prune() {
    try {
      const saved = new Set(
        this.readGroups(await this.deps.bridge.invoke('get_groups')).flatMap((g) =>
          g.devices.map((d) => d.id),
        ),
      );
      const gone = (id: string) => !saved.has(id);
      const now = this.now();
      const known = new Set([
        ...Object.keys(this.snapshot.connectionStates),
        ...Object.keys(this.snapshot.deviceQuality),
        ...Object.keys(this.snapshot.deviceErrors),
        ...Object.keys(this.snapshot.dataErrors),
        ...this.books.keys(),
        ...this.subscriptions.devices(),
        ...Object.keys(this.deps.topicCache.getSnapshot()),
      ]);
      for (const id of [...known].filter(gone)) {
        for (const key of ['connectionStates', 'deviceQuality', 'deviceErrors', 'dataErrors'] as const) {
          this.patchMap(key, id, undefined);
        }
        this.subscriptions.dropDevice(id);
        for (const key of [...this.inFlight]) if (key.startsWith(`${id}|`)) this.inFlight.delete(key);
        const book = this.books.get(id);
        if (book) {
          clearTimeout(book.disconnectTimer);
          clearTimeout(book.reportTimer);
          book.retryTimers.forEach(clearTimeout);
          this.books.delete(id);
        }
        this.deps.topicCache.clearDeviceTopics(id);
      }
      const deviceOf = (key: string) => key.slice(0, key.indexOf('/'));
      if ([...this.deviceData.keys()].some((key) => gone(deviceOf(key)))) {
        this.setDeviceData(new Map([...this.deviceData].filter(([key]) => !gone(deviceOf(key)))));
      }
      for (const [key, at] of this.lastReceived)
        if (now - at > C.STALE_ENTRY_AGE_MS) this.lastReceived.delete(key);
      for (const [key, entry] of this.revisions) {
        const id = deviceOf(key);
        const stale =
          now - entry.observedAt > C.STALE_ENTRY_AGE_MS &&
          !this.subscriptions.has(id, key.slice(id.length + 1));
        if (gone(id) || stale) this.revisions.delete(key);
      }
      await this.deps.bridge.invoke('prune_stale_device_tracking').catch(() => {});
    } catch {
      // Pruning runs again in a minute.
    }
  }
}

/** For tests: forget a connect-all left running by an earlier provider. */
export function resetPageConnectAll() {
  pageConnectAll = null;
}
