import { useCallback, useEffect, useRef, useState } from 'react';
import { emitPageEvent, invoke, isMissingBridgeError, onPageEvent } from '../bridge';
import { corvaneAuth, isDirectlyAttached } from '../auth/corvane-auth';
import { isPasswordChangedError } from '../auth/unit-user';
import {
  METADATA_TOPICS,
  clearDeviceMetadata,
  storeNickname,
  storeRole,
  storedRole,
} from '../devices/metadata';
import { useDeviceTopicCache } from '../live/DeviceTopicCacheProvider';
import { gatherMetadata } from './added-unit-metadata';
import { waitForConnection } from './connection-wait';
import {
  IPV4,
  errorMessage,
  moveDeviceInGroups,
  readGroups,
  type DeviceRecord,
  type GroupRecord,
} from './records';
import { useAgentSignIn } from './useAgentSignIn';

export type { PendingPasswordChange, PendingTwoFactor } from './useAgentSignIn';

// The operator's saved groups and units and every flow that changes them. A hook, not a
// context: each user holds its own copy and reloads it on "groups:refresh".

const TAG = '[useGroups]';
const CONNECT_WAIT_MS = 30_000;

export interface DeviceFields {
  name: string;
  ip_address: string;
  username: string;
  password: string;
  temperature_unit?: string | null;
}

export function useGroups() {
  const [groups, setGroups] = useState<GroupRecord[]>([]);
  const [loading, setLoading] = useState(true);
  const [error, setErrorState] = useState<string | null>(null);
  const { setDeviceDisplayUnit } = useDeviceTopicCache();

  const errorRef = useRef<string | null>(null);
  const failureRef = useRef<unknown>(null);
  const groupsRef = useRef<GroupRecord[]>([]);
  const adding = useRef(new Set<string>());
  const updating = useRef(new Set<string>());

  // The failure behind the text is kept too, so a dialog can show an agent's error
  // {code, message} with its title.
  const setError = useCallback((value: string | null, failure: unknown = value) => {
    errorRef.current = value;
    failureRef.current = failure;
    setErrorState(value);
  }, []);
  const commit = useCallback((next: GroupRecord[]) => {
    groupsRef.current = next;
    setGroups(next);
  }, []);
  const getLastError = useCallback(() => errorRef.current, []);
  const getLastFailure = useCallback(() => failureRef.current, []);
  const {
    signInThroughAgent,
    pendingTwoFactor,
    submitTwoFactor,
    cancelTwoFactor,
    clearTwoFactor,
    pendingPasswordChange,
    completePendingPasswordChange,
    failPendingPasswordChange,
    clearPendingPasswordChange,
  } = useAgentSignIn();

  const applyDisplayUnits = useCallback(
    (list: GroupRecord[]) => {
      for (const device of list.flatMap((g) => g.devices)) {
        if (device.temperature_unit) setDeviceDisplayUnit(device.id, device.temperature_unit === 'C');
      }
    },
    [setDeviceDisplayUnit],
  );

  const fetchGroups = useCallback(async () => {
    const list = readGroups(await invoke('get_groups'));
    applyDisplayUnits(list);
    commit(list);
  }, [applyDisplayUnits, commit]);

  const loadGroups = useCallback(async () => {
    setLoading(true);
    try {
      await fetchGroups();
    } catch (e) {
      if (isMissingBridgeError(e)) {
        console.info(`${TAG} Not running inside the shell; no saved groups`);
        commit([]);
      } else {
        setError(errorMessage(e, 'Failed to load groups'));
      }
    } finally {
      setLoading(false);
    }
  }, [fetchGroups, commit, setError]);

  useEffect(() => {
    void loadGroups();
    return onPageEvent('groups:refresh', () => {
      fetchGroups().catch((e: unknown) => {
        if (isMissingBridgeError(e)) commit([]);
        else console.error(`${TAG} Silent refresh failed:`, e);
      });
    });
  }, [loadGroups, fetchGroups, commit]);

  const refreshAll = () => emitPageEvent('groups:refresh');

  // ---- groups ----

  const createGroup = useCallback(
    async ({ name, is_favorite = false }: { name: string; is_favorite?: boolean }) => {
      setError(null);
      try {
        const created = await invoke<GroupRecord>('create_group', {
          payload: { name, isFavorite: is_favorite },
        });
        const group = { ...created, devices: Array.isArray(created?.devices) ? created.devices : [] };
        commit([...groupsRef.current, group]);
        refreshAll();
        return group;
      } catch (e) {
        setError(errorMessage(e, 'Failed to create group'));
        return null;
      }
    },
    [commit, setError],
  );

  const updateGroup = useCallback(
    async (groupId: string, { name, is_favorite }: { name: string; is_favorite?: boolean }) => {
      setError(null);
      const before = groupsRef.current;
      commit(
        before.map((g) => (g.id === groupId ? { ...g, name, is_favorite: is_favorite ?? g.is_favorite } : g)),
      );
      try {
        await invoke('update_group', { groupId, name, isFavorite: is_favorite ?? null });
        refreshAll();
        return true;
      } catch (e) {
        commit(before);
        setError(errorMessage(e, 'Failed to update group'));
        return false;
      }
    },
    [commit, setError],
  );

  const deleteGroup = useCallback(
    async (groupId: string) => {
      setError(null);
      const before = groupsRef.current;
      const group = before.find((g) => g.id === groupId);
      for (const device of group?.devices ?? []) {
        await invoke('disconnect_device', { deviceId: device.id }).catch(() => {});
      }
      commit(before.filter((g) => g.id !== groupId));
      try {
        await invoke('delete_group', { groupId });
        refreshAll();
        return true;
      } catch (e) {
        commit(before);
        setError(errorMessage(e, 'Failed to delete group'));
        return false;
      }
    },
    [commit, setError],
  );

  // ---- units ----

  const appendDevice = useCallback(
    (groupId: string, device: DeviceRecord) =>
      commit(
        groupsRef.current.map((g) => (g.id === groupId ? { ...g, devices: [...g.devices, device] } : g)),
      ),
    [commit],
  );

  const removeAgain = async (groupId: string, deviceId: string) => {
    await invoke('disconnect_device', { deviceId }).catch(() => {});
    await invoke('delete_device', { groupId, deviceId }).catch(() => {});
  };

  const addDeviceToGroup = useCallback(
    async (groupId: string, fields: Omit<DeviceFields, 'temperature_unit'>): Promise<DeviceRecord | null> => {
      setError(null);
      const name = fields.name?.trim() ?? '';
      const ip = fields.ip_address?.trim() ?? '';
      const username = fields.username?.trim() ?? '';
      const { password } = fields;
      if (!ip) return (setError('IP address is required'), null);
      if (!username) return (setError('Username is required'), null);
      if (!password) return (setError('Password is required'), null);
      if (adding.current.has(ip)) return (setError('Device is already being added'), null);
      adding.current.add(ip);
      try {
        const viaAgent = await signInThroughAgent(ip, username, password);
        const payload = { group_id: groupId, name, ip_address: ip, username, password };
        const device = await invoke<DeviceRecord>(
          viaAgent ? 'add_device_with_corvane_session' : 'add_device_validated',
          { payload },
        );
        appendDevice(groupId, device);
        const wait = waitForConnection(device.id, CONNECT_WAIT_MS, true);
        await wait.ready;
        try {
          await invoke('connect_device_command', { device, broker: device.ip_address, port: 8883 });
        } catch {
          wait.cancel();
          await removeAgain(groupId, device.id);
          await fetchGroups().catch(() => {});
          setError('Unable to start connection to device');
          return null;
        }
        const outcome = await wait.outcome;
        if (!outcome.ok) {
          const text = outcome.error ?? '';
          await (text.includes('waiting for login data')
            ? Promise.resolve()
            : removeAgain(groupId, device.id));
          await fetchGroups().catch(() => {});
          if (text.includes('waiting for login data')) {
            setError(text || 'Unit is still connecting');
            return device;
          }
          setError(text || 'Device unreachable after validation');
          return null;
        }
        void gatherMetadata(device);
        if (isDirectlyAttached(ip)) {
          try {
            await invoke('check_and_migrate_otg_devices');
            await fetchGroups();
          } catch (e) {
            console.error(`${TAG} Failed to migrate OTG device:`, e);
          }
        }
        return device;
      } catch (e) {
        setError(errorMessage(e, 'Failed to add device'), e);
        return null;
      } finally {
        adding.current.delete(ip);
      }
    },
    [setError, signInThroughAgent, appendDevice, fetchGroups],
  );

  const addDeviceToGroupWithOtrc = useCallback(
    async (groupId: string, fields: { name: string; ip_address: string; code: string }) => {
      setError(null);
      const ip = fields.ip_address?.trim() ?? '';
      const code = fields.code?.trim() ?? '';
      if (!ip) return (setError('IP address is required'), null);
      if (!code) return (setError('Recovery code is required'), null);
      if (adding.current.has(ip)) return (setError('Device is already being added'), null);
      adding.current.add(ip);
      try {
        const device = await invoke<DeviceRecord>('add_device_with_otrc', {
          payload: { group_id: groupId, name: fields.name?.trim() ?? '', ip_address: ip, code },
        });
        appendDevice(groupId, device);
        return device;
      } catch (e) {
        setError(errorMessage(e, 'Failed to add device with recovery code'), e);
        return null;
      } finally {
        adding.current.delete(ip);
      }
    },
    [setError, appendDevice],
  );

  const updateDevice = useCallback(
    async (
      groupId: string,
      deviceId: string,
      fields: DeviceFields,
      options: { preserveRoleDuringReconnect?: boolean } = {},
    ): Promise<boolean> => {
      setError(null);
      const name = fields.name?.trim() ?? '';
      const ip = fields.ip_address?.trim() ?? '';
      const username = fields.username?.trim() ?? '';
      const { password } = fields;
      if (!ip) return (setError('IP address is required'), false);
      if (!username) return (setError('Username is required'), false);
      if (!password) return (setError('Password is required'), false);
      if (!IPV4.test(ip)) return (setError('Please enter a valid IP address (e.g., 192.168.1.100)'), false);
      if (updating.current.has(deviceId))
        return (setError('Update already in progress for this device'), false);
      updating.current.add(deviceId);
      const old = groupsRef.current.flatMap((g) => g.devices).find((d) => d.id === deviceId);
      try {
        const viaAgent = await signInThroughAgent(ip, username, password);
        try {
          const role = await invoke<number | null>('get_corvane_auth_role', { ipAddress: ip });
          if (role !== null && role !== undefined) {
            storeRole(deviceId, role);
            emitPageEvent('roleChanged', { deviceId, role });
          }
        } catch (e) {
          console.error(`${TAG} Failed to fetch new role after auth:`, e);
        }
        const temperatureUnit = fields.temperature_unit ?? null;
        await invoke('update_device_validated', {
          groupId,
          deviceId,
          name,
          ipAddress: ip,
          username,
          password,
          temperatureUnit,
        });
        clearTwoFactor();
        const loginChanged =
          !old || old.ip_address !== ip || old.username !== username || old.password !== password;
        if (loginChanged && !options.preserveRoleDuringReconnect && !viaAgent) {
          clearDeviceMetadata(deviceId);
          emitPageEvent('roleChanged', { deviceId, role: null });
        }
        commit(
          groupsRef.current.map((g) => ({
            ...g,
            devices: g.devices.map((d) =>
              d.id === deviceId
                ? { ...d, name, ip_address: ip, username, password, temperature_unit: temperatureUnit }
                : d,
            ),
          })),
        );
        setDeviceDisplayUnit(deviceId, temperatureUnit ? temperatureUnit === 'C' : undefined);
        return true;
      } catch (e) {
        if (isPasswordChangedError(e)) throw e;
        setError(errorMessage(e, 'Failed to update device'), e);
        return false;
      } finally {
        updating.current.delete(deviceId);
      }
    },
    [setError, signInThroughAgent, clearTwoFactor, commit, setDeviceDisplayUnit],
  );

  const reSignInDevice = useCallback(
    async (groupId: string, deviceId: string, fields: DeviceFields): Promise<boolean> => {
      const wait = waitForConnection(deviceId, CONNECT_WAIT_MS, false);
      await wait.ready;
      try {
        if (!(await updateDevice(groupId, deviceId, fields, { preserveRoleDuringReconnect: true }))) {
          wait.cancel();
          return false;
        }
      } catch (e) {
        wait.cancel();
        throw e;
      }
      const outcome = await wait.outcome;
      if (!outcome.ok) setError('Credentials were accepted, but the device is still reconnecting');
      return outcome.ok;
    },
    [updateDevice, setError],
  );

  const reSignInDeviceWithOtrc = useCallback(
    async (
      groupId: string,
      deviceId: string,
      fields: { name: string; ip_address: string; code: string; temperature_unit?: string | null },
    ): Promise<{ success: boolean; username?: string }> => {
      setError(null);
      const ip = fields.ip_address?.trim() ?? '';
      const code = fields.code?.trim() ?? '';
      if (!ip) return (setError('IP address is required'), { success: false });
      if (!code) return (setError('Recovery code is required'), { success: false });
      try {
        const answer = await invoke<{ username?: string }>('re_sign_in_with_otrc', {
          groupId,
          deviceId,
          name: fields.name?.trim() ?? '',
          ipAddress: ip,
          code,
          temperatureUnit: fields.temperature_unit ?? null,
        });
        await fetchGroups().catch(() => {});
        return { success: true, username: answer?.username };
      } catch (e) {
        setError(errorMessage(e, 'Failed to re-sign in with recovery code'), e);
        return { success: false };
      }
    },
    [setError, fetchGroups],
  );

  const renameDevice = useCallback(
    async (groupId: string, deviceId: string, nickname: string) => {
      setError(null);
      const role = storedRole(deviceId);
      if (role === null || role > 2)
        return (setError('You do not have permission to rename this device'), false);
      const payload = nickname.trim();
      try {
        await invoke('publish_device_topic', {
          deviceId,
          topic: METADATA_TOPICS.nickname,
          payload,
          qos: 1,
          retain: true,
        });
        const patch = (change: Partial<DeviceRecord>) =>
          commit(
            groupsRef.current.map((g) =>
              g.id !== groupId
                ? g
                : { ...g, devices: g.devices.map((d) => (d.id === deviceId ? { ...d, ...change } : d)) },
            ),
          );
        if (payload) {
          storeNickname(deviceId, payload);
          patch({ name: payload });
        } else {
          storeNickname(deviceId, null);
          await invoke('clear_device_name', { deviceId });
          patch({ name: '', last_known_name: null, last_known_nickname: null });
          emitPageEvent('deviceMetaChanged', { deviceId, nicknameCleared: true });
        }
        return true;
      } catch (e) {
        setError(errorMessage(e, 'Failed to rename device'));
        return false;
      }
    },
    [setError, commit],
  );

  const deleteDevice = useCallback(
    async (groupId: string, deviceId: string) => {
      setError(null);
      const before = groupsRef.current;
      const address = before
        .flatMap((g) => g.devices)
        .find((d) => d.id === deviceId)
        ?.ip_address?.trim();
      commit(
        before.map((g) =>
          g.id === groupId ? { ...g, devices: g.devices.filter((d) => d.id !== deviceId) } : g,
        ),
      );
      try {
        await invoke('delete_device', { groupId, deviceId });
        clearDeviceMetadata(deviceId, true);
        if (address) {
          console.info(`${TAG} Clearing Corvane-Auth session for deleted device:`, address);
          await corvaneAuth.signOut(address);
        }
        return true;
      } catch (e) {
        commit(before);
        setError(errorMessage(e, 'Failed to delete device'));
        return false;
      }
    },
    [setError, commit],
  );

  const moveDevice = useCallback(
    async (deviceId: string, toGroupId: string, position?: number) => {
      setError(null);
      const before = groupsRef.current;
      const device = before.flatMap((g) => g.devices).find((d) => d.id === deviceId);
      if (device && isDirectlyAttached(device.ip_address)) {
        setError('OTG devices cannot be moved between groups');
        return false;
      }
      commit(moveDeviceInGroups(before, deviceId, toGroupId, position));
      try {
        await invoke('move_device', { deviceId, toGroupId, position: position ?? null });
        return true;
      } catch (e) {
        commit(before);
        setError(errorMessage(e, 'Failed to move device'));
        return false;
      }
    },
    [setError, commit],
  );

  const getFavorites = useCallback(() => groups.filter((g) => g.is_favorite), [groups]);
  const getRegularGroups = useCallback(() => groups.filter((g) => !g.is_favorite), [groups]);

  return {
    groups,
    loading,
    error,
    getLastError,
    getLastFailure,
    loadGroups,
    createGroup,
    updateGroup,
    deleteGroup,
    addDeviceToGroup,
    addDeviceToGroupWithOtrc,
    updateDevice,
    renameDevice,
    reSignInDevice,
    reSignInDeviceWithOtrc,
    deleteDevice,
    moveDevice,
    getFavorites,
    getRegularGroups,
    pendingTwoFactor,
    submitTwoFactor,
    cancelTwoFactor,
    clearTwoFactor,
    pendingPasswordChange,
    completePendingPasswordChange,
    failPendingPasswordChange,
    clearPendingPasswordChange,
  };
}
