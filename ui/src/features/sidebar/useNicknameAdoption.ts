import { useEffect, useRef } from 'react';
import { invoke } from '../../lib/bridge';
import { storeNickname, storedNickname, usableNickname } from '../../lib/devices/metadata';
import type { DeviceRecord } from '../../lib/groups/records';

// The unit's own nickname, once it may be shown (connected, signed in, no new sign-in
// due), becomes the unit's name everywhere: it is stored as the unit's nickname, which
// the other pages read, and saved as the device record's name in the groups file (not
// for the USB-attached unit, whose record is the link's own).

export function useNicknameAdoption(
  device: DeviceRecord,
  groupId: string,
  usb: boolean,
  unitNickname: string | null,
) {
  const saved = useRef<string | null>(null);
  const latest = useRef(device);
  latest.current = device;
  useEffect(() => {
    const nickname = usableNickname(unitNickname);
    if (!nickname) return;
    const record = latest.current;
    if (storedNickname(record.id) !== nickname) storeNickname(record.id, nickname);
    if (usb || usableNickname(record.name) === nickname || saved.current === nickname) return;
    saved.current = nickname;
    invoke('update_device', {
      groupId,
      deviceId: record.id,
      name: nickname,
      ipAddress: String(record.ip_address ?? '').trim(),
      username: record.username ?? null,
      password: record.password ?? null,
    }).catch(() => {
      saved.current = null;
    });
  }, [unitNickname, groupId, usb]);
}
