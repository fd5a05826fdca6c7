import { ConnectionEvents } from './connection-events';
import { TAG, USE_TAG, type MqttSettings } from './connection-store';
import * as C from './constants';
import { cleanTopics, inFlightKey } from './subscriptions';

export type {
  ConnectionBridge,
  ConnectionDeps,
  ConnectionSnapshot,
  DeviceQuality,
  MqttSettings,
} from './connection-store';

// Everything the main page knows about unit connections, outside React: connection
// states with their debounce and sequence checks, link quality, credential problems,
// topic subscriptions per owner and the application of live batches. The provider
// renders from `getSnapshot` and hands the rest to the pages through stable functions.
// This file holds its lifecycle (start-up, listeners, polling), the pages' commands
// and the pruning of units that are gone; connection-events.ts what the back end's
// events do, connection-store.ts the state and its reads.

// Connect-all is single flight across every provider of the page.
let pageConnectAll: Promise<boolean> | null = null;

export class ConnectionController extends ConnectionEvents {
  private cleanups: (() => void)[] = [];
  private generation = 0;
  private ownConnectAll = false;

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
