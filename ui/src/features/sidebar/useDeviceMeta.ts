import { useCallback, useEffect, useRef, useState } from 'react';
import { emitPageEvent, invoke, onPageEvent } from '../../lib/bridge';
import { useMqttContext } from '../../lib/connection/MqttProvider';
import { getCorvaneAuthRole } from '../../lib/devices/device-commands';
import {
  METADATA_TOPIC_LIST,
  METADATA_TOPICS,
  storeAppId,
  storeRole,
  storeVersion,
  storedAppId,
  storedRole,
  storedVersion,
} from '../../lib/devices/metadata';
import {
  METADATA_REFRESH_PERIOD_MS,
  everyPeriodWithoutOverlap,
  planMetadataRefresh,
  readUnitMetadata,
  topicValues,
} from '../../lib/devices/metadata-refresh';
import type { DeviceRecord } from '../../lib/groups/records';
import { signedInRole } from '../../lib/units/role-lookup';
import { readRole } from '../../lib/units/roles';

// What a device entry keeps fresh about its unit: the signed-in role (session key,
// unit session, login record), whether the unit needs a new sign-in, the validation of
// a saved session when no role is known, and a look at version, application id and
// role every few seconds while the unit is connected.

const OWNER = 'DeviceItem';
const ENTRY_TOPICS = [...METADATA_TOPIC_LIST, 'Corvane/IP', 'user/manage/capabilities'];
const VALIDATION_DELAY_MS = 1500;
const ROLE_LOSS_MS = 4000;
const DEFAULT_COOLDOWN_S = 60;

const hasUsername = (device: DeviceRecord) => String(device.username ?? '').trim() !== '';
const sleep = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

export function useDeviceMeta(device: DeviceRecord, connected: boolean) {
  const deviceId = device.id;
  const ip = String(device.ip_address ?? '').trim();
  const { subscribeToDeviceTopics, unsubscribeFromDeviceTopics } = useMqttContext();
  const [role, setRole] = useState<number | null>(() => storedRole(deviceId));
  const [needsSignIn, setNeedsSignIn] = useState(() => hasUsername(device) && storedRole(deviceId) === null);
  const validating = useRef(false);
  const cooldownUntil = useRef(0);
  const latest = useRef(device);
  latest.current = device;

  const adopt = useCallback(
    (value: number) => {
      validating.current = false;
      setRole(value);
      setNeedsSignIn(false);
      if (storedRole(deviceId) !== value) {
        storeRole(deviceId, value);
        invoke('update_device_role', { deviceId, role: value }).catch(() => {});
        emitPageEvent('roleChanged', { deviceId, role: value });
      }
    },
    [deviceId],
  );

  const dropRole = useCallback(() => {
    storeRole(deviceId, null);
    setRole(null);
    emitPageEvent('roleChanged', { deviceId, role: null });
  }, [deviceId]);

  // `periodic`: the unit was signed in a moment ago, so an invalid session also takes
  // the role away.
  const validate = useCallback(
    async (periodic = false) => {
      if (validating.current || Date.now() < cooldownUntil.current) return;
      validating.current = true;
      await new Promise((resolve) => setTimeout(resolve, VALIDATION_DELAY_MS));
      try {
        const answer = String(await invoke<unknown>('validate_corvane_auth_session', { ipAddress: ip }));
        if (answer === 'valid') {
          setNeedsSignIn(false);
          cooldownUntil.current = 0;
        } else if (answer.startsWith('rate_limited')) {
          const seconds = Number(answer.split(':')[1]) || DEFAULT_COOLDOWN_S;
          cooldownUntil.current = Date.now() + seconds * 1000;
          console.info(
            `[VALIDATION] Device ${deviceId} rate limited, cooldown until ${new Date(cooldownUntil.current).toLocaleTimeString()}`,
          );
        } else if (answer === 'invalid') {
          setNeedsSignIn(true);
          if (periodic && storedRole(deviceId) !== null) dropRole();
        }
      } catch {
        // The next trigger validates again.
      } finally {
        validating.current = false;
      }
    },
    [deviceId, ip, dropRole],
  );

  /** Reads the cached metadata topics and finds the role; validates when none is known. */
  const refresh = useCallback(async () => {
    let values = new Map<string, string>();
    try {
      values = topicValues(await invoke('get_topic_values', { deviceId, topics: METADATA_TOPIC_LIST }));
    } catch {
      // Without cached values the unit session may still know the role.
    }
    const version = values.get(METADATA_TOPICS.version);
    const appId = values.get(METADATA_TOPICS.appId);
    if (version) storeVersion(deviceId, version);
    if (appId) storeAppId(deviceId, appId);
    const found = readRole(
      await signedInRole(
        { sessionRole: getCorvaneAuthRole },
        ip,
        latest.current,
        values.get(METADATA_TOPICS.login),
      ),
    );
    if (found !== null) adopt(found);
    else if (hasUsername(latest.current)) await validate();
    if (version || appId) emitPageEvent('deviceMetaChanged', { deviceId, version, appId });
  }, [deviceId, ip, adopt, validate]);

  useEffect(() => {
    if (!connected) return;
    void subscribeToDeviceTopics(deviceId, ENTRY_TOPICS, OWNER).then(() => refresh());
    return () => void unsubscribeFromDeviceTopics(deviceId, ENTRY_TOPICS, OWNER);
  }, [connected, deviceId, refresh, subscribeToDeviceTopics, unsubscribeFromDeviceTopics]);

  const withUsername = hasUsername(device);
  useEffect(() => {
    if (!connected || !withUsername) return;
    const deps = { invoke, sessionRole: getCorvaneAuthRole, sleep };
    return everyPeriodWithoutOverlap(async () => {
      const reported = await readUnitMetadata(deps, latest.current);
      const known = {
        version: storedVersion(deviceId),
        appId: storedAppId(deviceId),
        role: storedRole(deviceId),
      };
      const plan = planMetadataRefresh(known, reported, hasUsername(latest.current));
      if (plan.version) storeVersion(deviceId, plan.version);
      if (plan.appId) storeAppId(deviceId, plan.appId);
      if (plan.adoptRole !== undefined) adopt(plan.adoptRole);
      if (plan.validate) await validate(true);
      if (plan.changed) {
        emitPageEvent('deviceMetaChanged', {
          deviceId,
          version: reported.version ?? known.version,
          appId: reported.appId ?? known.appId,
          role: storedRole(deviceId),
        });
      }
    }, METADATA_REFRESH_PERIOD_MS);
  }, [connected, withUsername, deviceId, adopt, validate]);

  // A connection lost for more than a few seconds takes the role with it.
  useEffect(() => {
    if (connected) return;
    const timer = setTimeout(() => {
      if (storedRole(deviceId) !== null) dropRole();
    }, ROLE_LOSS_MS);
    return () => clearTimeout(timer);
  }, [connected, deviceId, dropRole]);

  useEffect(() => {
    const offs = [
      onPageEvent('roleChanged', (d) => d?.deviceId === deviceId && setRole(storedRole(deviceId))),
      onPageEvent('deviceCredentialsValid', (d) => d?.deviceId === deviceId && setNeedsSignIn(false)),
      onPageEvent('deviceCredentialsInvalid', (d) => {
        if (d?.deviceId !== deviceId) return;
        setNeedsSignIn(true);
        dropRole();
      }),
    ];
    return () => offs.forEach((off) => off());
  }, [deviceId, dropRole]);

  return { role, needsSignIn };
}
