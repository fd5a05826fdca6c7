import type { PageEventName, PageEvents } from '../bridge';
import { topicKey, topicSampleVersion, type RevisionMap, type TopicCacheStore } from '../live';
import * as C from './constants';
import { SubscriptionTable } from './subscriptions';

// The state the connection controller keeps, outside React: the snapshot the provider
// renders from, the live values with their revisions, the topic subscriptions per owner
// and each unit's book of timers and times; and the reads the pages make of them.

export const TAG = '[MqttContext]';
export const USE_TAG = '[useMqtt]';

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

export type Json = Record<string, unknown>;

export function parseEventPayload(payload: unknown): Json {
  const value = typeof payload === 'string' ? JSON.parse(payload) : payload;
  if (typeof value !== 'object' || value === null) throw new Error('payload is not an object');
  return value as Json;
}

export const text = (value: unknown) => (typeof value === 'string' ? value : undefined);
export const errorText = (error: unknown) => (error instanceof Error ? error.message : String(error));

export interface UnitBook {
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

export class ConnectionStore {
  protected snapshot: ConnectionSnapshot;
  protected listeners = new Set<() => void>();
  protected dataListeners = new Set<() => void>();
  protected deviceData: ReadonlyMap<string, string> = new Map();
  protected lastReceived = new Map<string, number>();
  protected revisions: RevisionMap = new Map();
  protected subscriptions = new SubscriptionTable();
  protected inFlight = new Set<string>();
  protected books = new Map<string, UnitBook>();
  protected seenConnected = new Set<string>();
  protected sampleListeners = new Map<string, Set<() => void>>();
  protected readonly now: () => number;

  constructor(protected readonly deps: ConnectionDeps) {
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

  protected update(patch: Partial<ConnectionSnapshot>) {
    this.snapshot = { ...this.snapshot, ...patch };
    for (const listener of [...this.listeners]) listener();
  }

  protected patchMap<
    K extends 'connectionStates' | 'deviceQuality' | 'deviceErrors' | 'dataErrors' | 'loading',
  >(key: K, deviceId: string, value: ConnectionSnapshot[K][string] | undefined) {
    const current = this.snapshot[key] as Record<string, unknown>;
    if (value === undefined ? !(deviceId in current) : current[deviceId] === value) return;
    const next = { ...current };
    if (value === undefined) delete next[deviceId];
    else next[deviceId] = value;
    this.update({ [key]: next } as Partial<ConnectionSnapshot>);
  }

  protected setDeviceData(next: ReadonlyMap<string, string>) {
    if (next === this.deviceData) return;
    this.deviceData = next;
    for (const listener of [...this.dataListeners]) listener();
  }

  protected book(deviceId: string): UnitBook {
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

  protected readStates(value: unknown): Record<string, boolean> {
    const list = typeof value === 'string' ? JSON.parse(value) : value;
    const states: Record<string, boolean> = {};
    if (Array.isArray(list)) {
      for (const pair of list)
        if (Array.isArray(pair) && typeof pair[0] === 'string') states[pair[0]] = pair[1] === true;
    }
    return states;
  }

  protected readGroups(
    value: unknown,
  ): { devices: { id: string; username?: string; password?: string }[] }[] {
    const data = typeof value === 'string' ? JSON.parse(value) : value;
    const groups = (data as { groups?: unknown })?.groups;
    if (!Array.isArray(groups)) return [];
    return groups.map((g) => ({ devices: Array.isArray(g?.devices) ? g.devices : [] }));
  }
}
