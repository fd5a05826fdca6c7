import { invoke } from '../bridge';
import { readGroups, type DeviceRecord, type GroupRecord } from './records';

// The saved groups as the pages outside the groups data read them: one `get_groups`
// call per question, no copy kept.

export const fetchGroups = async (): Promise<GroupRecord[]> => readGroups(await invoke('get_groups'));

export async function findDevice(
  match: (device: DeviceRecord) => boolean,
): Promise<DeviceRecord | undefined> {
  return (await fetchGroups()).flatMap((g) => g.devices).find(match);
}
