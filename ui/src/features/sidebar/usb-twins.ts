import { useMemo } from 'react';
import { useMqttContext } from '../../lib/connection/MqttProvider';
import type { DeviceRecord, GroupRecord } from '../../lib/groups/records';
import { OTG_MAC_KEY, macOf } from './usb-unit';

// The network entries that are the same physical unit as the one signed in over USB
// (by the MAC address both report on "Corvane/IP"): disabled while the cable is used.

export function useUsbTwins({
  groups,
  usbUnit,
  usbOnline,
}: {
  groups: readonly GroupRecord[];
  usbUnit: DeviceRecord | null;
  usbOnline: boolean;
}): ReadonlySet<string> {
  const { connectionStates, getTopicValue } = useMqttContext();
  const usbConnected = usbUnit !== null && connectionStates[usbUnit.id] === true;
  const stored = localStorage.getItem(OTG_MAC_KEY)?.toLowerCase() ?? null;
  return useMemo(() => {
    if (!usbConnected || !usbOnline || !stored) return new Set<string>();
    return new Set(
      groups
        .flatMap((g) => g.devices)
        .filter((d) => macOf(getTopicValue(d.id, 'Corvane/IP')) === stored)
        .map((d) => d.id),
    );
  }, [groups, usbConnected, usbOnline, stored, getTopicValue]);
}
