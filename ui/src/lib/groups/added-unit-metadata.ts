import { emitPageEvent, invoke } from '../bridge';
import {
  METADATA_TOPIC_LIST,
  METADATA_TOPICS,
  storeAppId,
  storeNickname,
  storeRole,
  storeVersion,
  usableNickname,
} from '../devices/metadata';
import type { DeviceRecord } from './records';

// The metadata of a newly added unit, fetched once outside React; it arrives again with
// the live values.

const TAG = '[useGroups]';
const METADATA_POLLS = 8;
const METADATA_POLL_MS = 500;

const sleep = (ms: number) => new Promise((resolve) => setTimeout(resolve, ms));

/** After an add: fetch the unit's version, application id, nickname and role. Failures are ignored. */
export async function gatherMetadata(device: DeviceRecord) {
  const deviceId = device.id;
  let version: string | null = null;
  let appId: string | null = null;
  let nickname: string | null = null;
  let role: number | null = null;
  try {
    await invoke('refresh_device_metadata', { deviceId }).catch(() => {});
    await invoke('subscribe_device_topics', {
      deviceId,
      topics: METADATA_TOPIC_LIST,
      owner: 'postAdd',
    }).catch(() => {});
    for (let poll = 0; poll < METADATA_POLLS; poll++) {
      if (poll > 0) await sleep(METADATA_POLL_MS);
      const pairs = await invoke<unknown>('get_topic_values', {
        deviceId,
        topics: METADATA_TOPIC_LIST,
      }).catch(() => []);
      const values = new Map(
        (Array.isArray(pairs) ? pairs : []).filter(Array.isArray).map((p) => [String(p[0]), p[1]] as const),
      );
      const read = (topic: string) => {
        const v = values.get(topic);
        return v === undefined || v === null ? '' : String(v);
      };
      if (!version && read(METADATA_TOPICS.version))
        storeVersion(deviceId, (version = read(METADATA_TOPICS.version)));
      if (!appId && read(METADATA_TOPICS.appId)) storeAppId(deviceId, (appId = read(METADATA_TOPICS.appId)));
      const nick = usableNickname(read(METADATA_TOPICS.nickname));
      if (nick) storeNickname(deviceId, (nickname = nick));
      const login = read(METADATA_TOPICS.login);
      if (role === null && login) {
        try {
          const users = JSON.parse(login) as Record<string, { role?: unknown }>;
          const name = String(device.username ?? '').toLowerCase();
          const entry = Object.entries(users ?? {}).find(([user]) => user.toLowerCase() === name)?.[1];
          const value = entry?.role;
          if (value !== undefined && value !== null && Number.isFinite(Number(value))) {
            storeRole(deviceId, (role = Number(value)));
          }
        } catch (e) {
          console.error(`${TAG} Failed to parse ui/login:`, e);
        }
      }
      if (version && appId && role !== null && nickname) break;
    }
    if (role === null && device.username) {
      const answer = await invoke<number | null>('get_user_role', {
        deviceId,
        username: device.username,
      }).catch(() => null);
      if (answer !== null && answer !== undefined) storeRole(deviceId, (role = Number(answer)));
    }
  } catch {
    // Metadata arrives again with the live values.
  }
  emitPageEvent('deviceMetaChanged', { deviceId, version, appId, nickname });
  if (role !== null) emitPageEvent('roleChanged', { deviceId, role });
}
