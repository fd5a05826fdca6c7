import {
  METADATA_TOPICS,
  storedAppId,
  storedNickname,
  storedVersion,
  usableNickname,
} from '../devices/metadata';
import { acceptUpdate, buildBatchFields, mergeDeviceData, parseBatch, releaseTopic, topicKey } from '../live';
import {
  ConnectionStore,
  TAG,
  USE_TAG,
  errorText,
  parseEventPayload,
  text,
  type Json,
} from './connection-store';
import * as C from './constants';

// What the back end's events do to the connection state: connection changes with their
// debounce and sequence checks, link quality, credential reports, and live batches.

export class ConnectionEvents extends ConnectionStore {
  // ---- connection state ----

  protected applyState(deviceId: string, connected: boolean, seq: unknown) {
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

  protected setConnected(deviceId: string, connected: boolean) {
    this.book(deviceId).changedAt = this.now();
    this.patchMap('connectionStates', deviceId, connected);
    try {
      this.deps.emit('deviceConnectionChanged', { deviceId, connected });
    } catch (error) {
      console.error(`${TAG} Failed to dispatch deviceConnectionChanged:`, error);
    }
  }

  protected disconnectNow(deviceId: string) {
    this.applyState(deviceId, false, undefined);
  }

  protected resetUnit(deviceId: string) {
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

  protected reportCredentials(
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

  protected cancelReport(deviceId: string, forget = false) {
    const book = this.book(deviceId);
    clearTimeout(book.reportTimer);
    book.reportTimer = undefined;
    if (forget) book.lastReport = undefined;
  }

  // ---- event handlers ----

  protected parsed(name: string, payload: unknown): Json | undefined {
    try {
      return parseEventPayload(payload);
    } catch (error) {
      console.error(`Failed to parse ${name} event:`, error);
      return undefined;
    }
  }

  protected onDeviceConnected(payload: unknown) {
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
  protected retried(deviceId: string, label: string, call: () => Promise<unknown>) {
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

  protected onDeviceDisconnected(payload: unknown) {
    const p = this.parsed('device_disconnected', payload);
    const deviceId = text(p?.id) ?? text(p?.deviceId);
    if (!p || !deviceId) return;
    this.applyState(deviceId, p.connected === true, p.seq);
    this.patchMap('loading', deviceId, undefined);
  }

  protected onBootStatus(payload: unknown) {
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

  protected onCredentialsInvalid(payload: unknown) {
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

  protected onCredentialsValid(payload: unknown) {
    const p = this.parsed('device:credentials-valid', payload);
    const deviceId = text(p?.deviceId);
    if (!p || !deviceId) return;
    this.cancelReport(deviceId, true);
    this.patchMap('deviceErrors', deviceId, undefined);
    this.deps.emit('deviceCredentialsValid', { deviceId });
  }

  protected onAccessRevoked(payload: unknown) {
    const p = this.parsed('device:access-revoked', payload);
    const deviceId = text(p?.deviceId);
    if (!p || !deviceId) return;
    this.reportCredentials(deviceId, text(p.deviceName) ?? '', text(p.reason) || 'Access revoked');
  }

  protected onOfflineProcesses(payload: unknown) {
    const p = this.parsed('device_offline_processes_updated', payload);
    const deviceId = text(p?.deviceId);
    if (!p || !deviceId) return;
    this.patchMap('loading', deviceId, p.loading === true ? true : undefined);
  }

  protected onQuality(payload: unknown) {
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

  protected onConnectionError(payload: unknown) {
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
    if (C.isTlsRefusal(error)) this.patchMap('deviceErrors', deviceId, text(error));
    else if (!C.isCredentialError(this.snapshot.deviceErrors[deviceId]))
      this.patchMap('deviceErrors', deviceId, undefined);
  }

  protected onConnectionSuccess(payload: unknown) {
    const p = this.parsed('mqtt_connection_success', payload);
    const deviceId = text(p?.deviceId) ?? text(p?.id);
    if (!p || !deviceId) return;
    this.cancelReport(deviceId, true);
    this.patchMap('deviceErrors', deviceId, undefined);
  }

  protected onNetworkChanged(payload: unknown) {
    const p = this.parsed('network_changed', payload);
    if (p) this.update({ networkAvailable: p.networkAvailable === true });
  }

  protected onAuthError(payload: unknown) {
    const p = this.parsed('mqtt_auth_error', payload);
    if (!p) return;
    console.error(`${TAG} Auth error for ${String(p.deviceId)}: ${String(p.error)}`);
    this.deps.emit('mqttAuthError', p);
  }

  protected onRateLimited(payload: unknown) {
    const p = this.parsed('mqtt_batch_rate_limited', payload);
    if (!p) return;
    console.warn(`${TAG} Batch worker rate limited: ${String(p.message)}`);
    this.deps.emit('mqttBatchRateLimited', p);
  }

  protected onWriteFailed(payload: unknown) {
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

  protected onTopicsReleased(payload: unknown) {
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

  protected onDataError(payload: unknown) {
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
}
