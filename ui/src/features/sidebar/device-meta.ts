import type { PageEventName, PageEvents } from '../../lib/bridge';
import {
  METADATA_TOPIC_LIST,
  METADATA_TOPICS,
  forgetRelease,
  storeAppId,
  storeNickname,
  storeRole,
  storeVersion,
  storedAppId,
  storedRole,
  storedVersion,
  usableNickname,
} from '../../lib/devices/metadata';
import {
  METADATA_REFRESH_PERIOD_MS,
  everyPeriodWithoutOverlap,
  planMetadataRefresh,
  readUnitMetadata,
  topicValues,
} from '../../lib/devices/metadata-refresh';
import type { DeviceRecord } from '../../lib/groups/records';
import type { AuditLog } from '../../lib/unit-client/audit-log';
import { loginRecordEntry, signedInRole } from '../../lib/units/role-lookup';
import { readRole } from '../../lib/units/roles';

// What a device entry learns and keeps fresh about its unit, free of React: version and
// application id, the unit's nickname, the signed-in role and whether the unit needs a
// new sign-in. One procedure (read the cached metadata, find the role, adopt it or treat
// the unit as the USB unit's twin, take the nickname, validate the saved session) runs
// from several triggers, each with its own budget of attempts.

export const ENTRY_OWNER = 'DeviceItem';
export const ENTRY_TOPICS = [...METADATA_TOPIC_LIST, 'Corvane/IP', 'user/manage/capabilities'];
const CONNECTED_TOPICS = ENTRY_TOPICS.filter((t) => t !== 'Corvane/IP');

export const META_TIMING = {
  /** A refused subscription is asked again this often, this many times. */
  subscribeRetryMs: 1000,
  attempts: 10,
  /** After the subscription, the cache gets a moment to fill. */
  settleMs: 200,
  /** A first pass that found neither release nor login record is repeated this often. */
  repeatMs: 1000,
  /** After a connect without a known release: passes this far apart, at most this many. */
  connectedGapMs: 500,
  connectedAttempts: 6,
  validationDelayMs: 1500,
  /** A connection lost for longer takes the role with it. */
  roleLossMs: 4000,
  defaultCooldownS: 60,
  periodMs: METADATA_REFRESH_PERIOD_MS,
} as const;

export interface DeviceMetaDeps {
  invoke(command: string, args: Record<string, unknown>): Promise<unknown>;
  /** Through the connection context; false when the back end refused. */
  subscribe(deviceId: string, topics: string[], owner: string): Promise<boolean>;
  unsubscribe(deviceId: string, topics: string[], owner: string): Promise<unknown>;
  emit<K extends PageEventName>(
    name: K,
    ...detail: PageEvents[K] extends undefined ? [] : [PageEvents[K]]
  ): void;
  on<K extends PageEventName>(name: K, handler: (detail: PageEvents[K]) => void): () => void;
  signIn: Pick<AuditLog, 'recordSignIn' | 'recordSignInFetchingNames'>;
  /** Whether a network entry is the unit last used over USB. */
  sameUnit(deviceId: string, address: string): Promise<boolean>;
  /** A network sign-in of the unit whose identity check is still due. */
  identityHeld(deviceId: string): boolean;
  otgAddress(): string;
  now(): number;
}

export interface EntryUnit {
  device: DeviceRecord;
  groupId: string;
}

export interface DeviceMeta {
  role: number | null;
  needsSignIn: boolean;
  version: string | null;
  appId: string | null;
  /** The unit's own nickname as the entry may show it. */
  unitNickname: string | null;
}

export interface LiveMeta {
  version?: string | null;
  appId?: string | null;
  login?: string | null;
  nickname?: string | null;
}

interface PassOptions {
  /** Store a release only where the session has none yet. */
  onlyMissing?: boolean;
  /** Step 5: validate the saved session when no role is found. */
  validate?: boolean;
  signInRecord?: boolean;
}

interface PassResult {
  version: string | null;
  login: string | null;
  role: number | null;
  twin: boolean;
  changed: boolean;
}

const text = (v: unknown) => String(v ?? '').trim();
const hasUsername = (device: DeviceRecord) => text(device.username) !== '';

export class DeviceMetaTracker {
  private meta: DeviceMeta;
  private readonly watchers = new Set<() => void>();
  private connected = false;
  private validating = false;
  private cooldownUntil = 0;
  /** Bumped by every start, stop and change of connection: older work ends. */
  private epoch = 0;
  private stopped = true;
  private roleLoss: ReturnType<typeof setTimeout> | null = null;
  private stopPeriodic: (() => void) | null = null;
  private offs: (() => void)[] = [];
  private liveNickname: string | null = null;
  /** Set while the tracker raises its own notice, which it need not hear. */
  private announcing = false;
  private savedName: string | null = null;

  constructor(
    private readonly deps: DeviceMetaDeps,
    private unit: EntryUnit,
  ) {
    const role = storedRole(this.id);
    this.meta = {
      role,
      needsSignIn: hasUsername(unit.device) && role === null,
      version: storedVersion(this.id),
      appId: storedAppId(this.id),
      unitNickname: null,
    };
  }

  private get id() {
    return this.unit.device.id;
  }

  private get address() {
    return text(this.unit.device.ip_address);
  }

  // ---- what the entry reads ----

  readonly subscribe = (watcher: () => void) => {
    this.watchers.add(watcher);
    return () => void this.watchers.delete(watcher);
  };

  readonly view = () => this.meta;

  private set(patch: Partial<DeviceMeta>) {
    const next = { ...this.meta, ...patch };
    const keys = Object.keys(patch) as (keyof DeviceMeta)[];
    if (keys.every((k) => next[k] === this.meta[k])) return;
    this.meta = next;
    this.watchers.forEach((w) => w());
  }

  // ---- lifecycle and triggers ----

  /** The entry appears (or shows another unit): subscribe, then read what is cached. */
  start() {
    this.stopped = false;
    this.epoch++;
    const mine = (d: { deviceId?: string } | undefined) => d?.deviceId === this.id;
    this.offs = [
      this.deps.on('roleChanged', (d) => mine(d) && this.set({ role: storedRole(this.id) })),
      this.deps.on('deviceCredentialsValid', (d) => mine(d) && this.set({ needsSignIn: false })),
      this.deps.on('deviceCredentialsInvalid', (d) => {
        if (!mine(d)) return;
        this.cancelRoleLoss();
        this.set({ needsSignIn: true });
        this.dropRole();
      }),
      this.deps.on('deviceMetaChanged', (d) => mine(d) && !this.announcing && void this.metaChanged(d)),
    ];
    void this.created();
    if (this.connected) void this.onConnected(this.epoch);
  }

  stop() {
    this.stopped = true;
    this.epoch++;
    this.offs.forEach((off) => off());
    this.offs = [];
    this.cancelRoleLoss();
    this.stopPeriodic?.();
    this.stopPeriodic = null;
    this.deps.unsubscribe(this.id, ENTRY_TOPICS, ENTRY_OWNER).catch(() => {});
  }

  /** The latest device record and group (the unit id stays). */
  setUnit(unit: EntryUnit) {
    const hadUsername = hasUsername(this.unit.device);
    this.unit = unit;
    if (hadUsername !== hasUsername(unit.device)) this.syncPeriodic();
  }

  setConnected(connected: boolean) {
    if (connected === this.connected) return;
    this.connected = connected;
    if (this.stopped) return;
    const epoch = ++this.epoch;
    if (connected) void this.onConnected(epoch);
    else this.onDisconnected();
  }

  private announce(detail: PageEvents['deviceMetaChanged']) {
    this.announcing = true;
    try {
      this.deps.emit('deviceMetaChanged', detail);
    } finally {
      this.announcing = false;
    }
  }

  private stale(epoch: number) {
    return this.stopped || epoch !== this.epoch;
  }

  private wait(ms: number) {
    return new Promise<void>((resolve) => setTimeout(resolve, ms));
  }

  private async created() {
    const { attempts, subscribeRetryMs, settleMs, repeatMs } = META_TIMING;
    let subscribed = false;
    for (let n = 0; n < attempts && !subscribed; n++) {
      if (n > 0) await this.wait(subscribeRetryMs);
      if (this.stopped) return;
      subscribed = await this.deps.subscribe(this.id, ENTRY_TOPICS, ENTRY_OWNER).catch(() => false);
    }
    if (!subscribed || this.stopped) return;
    await this.wait(settleMs);
    for (let n = 0; n < attempts; n++) {
      if (n > 0) await this.wait(repeatMs);
      if (this.stopped) return;
      const found = await this.pass({});
      if (found.twin || found.version || found.login) return;
    }
  }

  private async onConnected(epoch: number) {
    this.cancelRoleLoss();
    this.syncPeriodic();
    this.deps.subscribe(this.id, CONNECTED_TOPICS, ENTRY_OWNER).catch(() => false);
    const version = storedVersion(this.id);
    const appId = storedAppId(this.id);
    this.set({ version, appId });
    this.announce({ deviceId: this.id, version, appId });
    if (await this.isUsbTwin()) {
      if (!this.stale(epoch)) this.markTwin();
      return;
    }
    if (this.stale(epoch)) return;
    if (hasUsername(this.unit.device)) void this.validate();
    if (storedVersion(this.id) && storedAppId(this.id)) return;
    let changed = false;
    for (let n = 0; n < META_TIMING.connectedAttempts; n++) {
      if (n > 0) await this.wait(META_TIMING.connectedGapMs);
      if (this.stale(epoch) || this.deps.now() < this.cooldownUntil) break;
      const found = await this.pass({ onlyMissing: true, validate: true });
      changed ||= found.changed;
      if (found.twin || this.stale(epoch)) return;
      if (storedVersion(this.id) && storedAppId(this.id)) break;
    }
    if (changed && !this.stale(epoch)) {
      this.announce({
        deviceId: this.id,
        version: storedVersion(this.id),
        appId: storedAppId(this.id),
      });
    }
  }

  private onDisconnected() {
    this.syncPeriodic();
    forgetRelease(this.id);
    this.set({ version: null, appId: null });
    this.cancelRoleLoss();
    if (this.address !== this.deps.otgAddress()) {
      this.roleLoss = setTimeout(() => {
        this.roleLoss = null;
        if (!this.connected && !this.stopped) this.dropRole();
      }, META_TIMING.roleLossMs);
    }
    this.announce({ deviceId: this.id });
  }

  /** What arrives live on the metadata topics. */
  liveValues(live: LiveMeta) {
    if (this.stopped) return;
    const version = text(live.version);
    const appId = text(live.appId);
    if (version) storeVersion(this.id, version);
    if (appId) storeAppId(this.id, appId);
    if (version || appId)
      this.set({ version: version || this.meta.version, appId: appId || this.meta.appId });
    this.liveNickname = usableNickname(live.nickname);
    if (this.liveNickname && this.connected && this.meta.role !== null && !this.meta.needsSignIn)
      this.takeNickname(this.liveNickname);
    if (live.login && hasUsername(this.unit.device)) void this.roleStep(live.login, false);
  }

  private async metaChanged(detail: PageEvents['deviceMetaChanged']) {
    if ('nicknameCleared' in detail) {
      storeNickname(this.id, null);
      this.set({ unitNickname: null });
      return;
    }
    const sessionRole = storedRole(this.id);
    const given = usableNickname(detail.nickname);
    if (given && sessionRole !== null) this.takeNickname(given);
    this.set({ version: storedVersion(this.id), appId: storedAppId(this.id) });
    // A disconnected unit's cache may still hold the release it had: leave it forgotten.
    if (!this.connected) return;
    const values = await this.cached();
    if (this.stopped) return;
    this.storeRelease(values, false);
    const role = await this.lookupRole(values.get(METADATA_TOPICS.login) ?? null);
    if (this.stopped) return;
    if (role !== null) this.adopt(role, null, false);
    const nickname = usableNickname(values.get(METADATA_TOPICS.nickname));
    if (nickname && storedRole(this.id) !== null) this.takeNickname(nickname);
  }

  private syncPeriodic() {
    const wanted = this.connected && !this.stopped && hasUsername(this.unit.device);
    if (!wanted) {
      this.stopPeriodic?.();
      this.stopPeriodic = null;
      return;
    }
    if (this.stopPeriodic) return;
    const deps = {
      invoke: this.deps.invoke,
      sessionRole: this.sessionRole,
      sleep: (ms: number) => this.wait(ms),
    };
    this.stopPeriodic = everyPeriodWithoutOverlap(async () => {
      const reported = await readUnitMetadata(deps, this.unit.device);
      if (this.stopped || !this.connected) return;
      const known = {
        version: storedVersion(this.id),
        appId: storedAppId(this.id),
        role: storedRole(this.id),
      };
      const plan = planMetadataRefresh(known, reported, hasUsername(this.unit.device));
      if (plan.version) storeVersion(this.id, plan.version);
      if (plan.appId) storeAppId(this.id, plan.appId);
      if (plan.version || plan.appId)
        this.set({ version: storedVersion(this.id), appId: storedAppId(this.id) });
      if (plan.adoptRole !== undefined) this.adopt(plan.adoptRole, null, false);
      if (plan.validate) await this.validate(true);
      if (plan.changed) {
        this.announce({
          deviceId: this.id,
          version: reported.version ?? known.version,
          appId: reported.appId ?? known.appId,
          role: storedRole(this.id),
        });
      }
    }, META_TIMING.periodMs);
  }

  // ---- the procedure ----

  private readonly sessionRole = (ipAddress: string) =>
    this.deps.invoke('get_corvane_auth_role', { ipAddress });

  private async cached(): Promise<Map<string, string>> {
    try {
      return topicValues(
        await this.deps.invoke('get_topic_values', { deviceId: this.id, topics: METADATA_TOPIC_LIST }),
      );
    } catch {
      return new Map();
    }
  }

  /** Step 1: true when the session learnt something new. */
  private storeRelease(values: Map<string, string>, onlyMissing: boolean): boolean {
    let changed = false;
    const version = values.get(METADATA_TOPICS.version);
    const appId = values.get(METADATA_TOPICS.appId);
    const known = { version: storedVersion(this.id), appId: storedAppId(this.id) };
    if (version && !(onlyMissing && known.version) && known.version !== version) {
      storeVersion(this.id, version);
      changed = true;
    }
    if (appId && !(onlyMissing && known.appId) && known.appId !== appId) {
      storeAppId(this.id, appId);
      changed = true;
    }
    if (changed) this.set({ version: storedVersion(this.id), appId: storedAppId(this.id) });
    return changed;
  }

  /** Step 2: the unit session's role, else the login record's. */
  private async lookupRole(login: string | null): Promise<number | null> {
    return readRole(
      await signedInRole({ sessionRole: this.sessionRole }, this.address, this.unit.device, login),
    );
  }

  /** Steps 1 to 4, and 5 when asked. */
  private async pass(options: PassOptions): Promise<PassResult> {
    const values = await this.cached();
    const result: PassResult = {
      version: values.get(METADATA_TOPICS.version) || null,
      login: values.get(METADATA_TOPICS.login) || null,
      role: null,
      twin: false,
      changed: false,
    };
    if (this.stopped) return result;
    result.changed = this.storeRelease(values, options.onlyMissing ?? false);
    const step = await this.roleStep(result.login, options.signInRecord ?? true);
    if (this.stopped) return result;
    result.role = step.role;
    result.twin = step.twin;
    if (step.twin) return result;
    if (step.role !== null) {
      const nickname = usableNickname(values.get(METADATA_TOPICS.nickname));
      if (nickname) this.saveNickname(nickname);
    } else if (options.validate && hasUsername(this.unit.device) && !this.meta.needsSignIn) {
      void this.validate();
    }
    return result;
  }

  /** Steps 2 and 3: find the role, then adopt it or treat the unit as the USB unit's twin. */
  private async roleStep(login: string | null, signInRecord: boolean) {
    const role = await this.lookupRole(login);
    if (this.stopped || role === null) return { role, twin: false };
    if (await this.isUsbTwin()) {
      if (!this.stopped) this.markTwin();
      return { role: null, twin: true };
    }
    if (!this.stopped) this.adopt(role, login, signInRecord);
    return { role, twin: false };
  }

  private async isUsbTwin(): Promise<boolean> {
    if (this.deps.identityHeld(this.id)) return false;
    try {
      return await this.deps.sameUnit(this.id, this.address);
    } catch {
      return false;
    }
  }

  private markTwin() {
    storeRole(this.id, null);
    this.set({ role: null, needsSignIn: true, unitNickname: null });
    this.deps.emit('roleChanged', { deviceId: this.id, role: null });
  }

  private adopt(role: number, login: string | null, signInRecord: boolean) {
    this.validating = false;
    const changed = storedRole(this.id) !== role;
    storeRole(this.id, role);
    this.set({ role, needsSignIn: false });
    if (changed) {
      this.deps.invoke('update_device_role', { deviceId: this.id, role }).catch(() => {});
      this.deps.emit('roleChanged', { deviceId: this.id, role });
    }
    if (this.liveNickname && this.connected) this.takeNickname(this.liveNickname);
    if (signInRecord) this.recordSignIn(role, login);
  }

  /** The sign-in record, once per unit and page (the change-record publisher keeps count). */
  private recordSignIn(role: number, login: string | null) {
    const username = text(this.unit.device.username);
    const version = storedVersion(this.id);
    const entry = loginRecordEntry(login, username);
    const sent = entry
      ? this.deps.signIn.recordSignIn(
          this.id,
          username,
          { firstName: entry.firstName, lastName: entry.lastName, role: readRole(entry.role) ?? role },
          this.address,
          version,
        )
      : this.deps.signIn.recordSignInFetchingNames(this.id, username, this.address, version);
    sent.catch(() => {});
  }

  private takeNickname(nickname: string) {
    storeNickname(this.id, nickname);
    this.set({ unitNickname: nickname });
  }

  /** Step 4: the unit's nickname names the entry, and the saved record off the USB cable. */
  private saveNickname(nickname: string) {
    this.takeNickname(nickname);
    const { device, groupId } = this.unit;
    if (this.address === this.deps.otgAddress() || text(device.name) === nickname) return;
    if (this.savedName === nickname) return;
    this.savedName = nickname;
    this.deps
      .invoke('update_device', {
        groupId,
        deviceId: device.id,
        name: nickname,
        ipAddress: this.address,
        username: text(device.username) || null,
        password: device.password || null,
        // The record's own scale is kept: the command writes what it is given.
        temperatureUnit: device.temperature_unit ?? null,
      })
      .then(
        () => this.deps.emit('groups:refresh'),
        () => {
          this.savedName = null;
        },
      );
  }

  private dropRole() {
    storeRole(this.id, null);
    this.set({ role: null });
    this.deps.emit('roleChanged', { deviceId: this.id, role: null });
  }

  private cancelRoleLoss() {
    if (this.roleLoss !== null) clearTimeout(this.roleLoss);
    this.roleLoss = null;
  }

  /**
   * Asks the unit session whether the saved login still holds; `periodic`: the unit was
   * signed in a moment ago, so an invalid session also takes the role away.
   */
  private async validate(periodic = false): Promise<void> {
    if (this.validating || this.deps.now() < this.cooldownUntil) return;
    this.validating = true;
    try {
      await this.wait(META_TIMING.validationDelayMs);
      if (this.stopped) return;
      const answer = String(
        await this.deps.invoke('validate_corvane_auth_session', { ipAddress: this.address }),
      );
      if (this.stopped) return;
      if (answer === 'valid') {
        this.cooldownUntil = 0;
        this.set({ needsSignIn: false });
      } else if (answer.startsWith('rate_limited')) {
        const seconds = Number(answer.split(':')[1]) || META_TIMING.defaultCooldownS;
        this.cooldownUntil = this.deps.now() + seconds * 1000;
        console.info(
          periodic
            ? `[VALIDATION] Device ${this.id} rate limited, will retry after ${seconds} seconds`
            : `[VALIDATION] Device ${this.id} rate limited, cooldown until ${new Date(this.cooldownUntil).toLocaleTimeString()}`,
        );
      } else if (answer === 'invalid') {
        this.set({ needsSignIn: true, unitNickname: null });
        if (periodic && storedRole(this.id) !== null) this.dropRole();
      }
    } catch {
      // The next trigger validates again.
    } finally {
      this.validating = false;
    }
  }
}
