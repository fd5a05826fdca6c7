import { useEffect, useState } from 'react';
import { emitPageEvent, invoke, listen } from '../../lib/bridge';
import type { DeviceRecord } from '../../lib/groups/records';

// Whether a unit is cabled to the USB port: the back end's status at start, then its
// online and offline events. Unplugging ends the hidden group's unit's connection.

export function useUsbLink(usbUnit: DeviceRecord | null): boolean {
  const [online, setOnline] = useState(false);
  const unitId = usbUnit?.id ?? null;

  useEffect(() => {
    invoke<unknown>('get_otg_device_status')
      .then((answer) => setOnline(answer === true))
      .catch(() => setOnline(false));
  }, []);

  useEffect(() => {
    let gone = false;
    const offs: (() => void)[] = [];
    const subscriptions = [
      listen('otg_device_online', () => setOnline(true)),
      listen('otg_device_offline', () => {
        setOnline(false);
        if (!unitId) return;
        invoke('disconnect_device', { deviceId: unitId }).catch(() => {});
        emitPageEvent('deviceConnectionChanged', { deviceId: unitId, connected: false });
      }),
    ];
    for (const s of subscriptions) void s.then((off) => (gone ? off() : offs.push(off))).catch(() => {});
    return () => {
      gone = true;
      offs.forEach((off) => off());
    };
  }, [unitId]);

  return online;
}
