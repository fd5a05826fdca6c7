import { useCallback, useEffect, useRef } from 'react';
import { isDirectlyAttached, loadOtgDeviceAddress } from '../../lib/auth/corvane-auth';
import { invoke } from '../../lib/bridge';
import { holdIdentity } from '../../lib/devices/identity-holds';
import type { useGroups } from '../../lib/groups/useGroups';
import { pageUsbDeps } from './usb-deps';
import {
  IDENTITY_CHECK_DELAY_MS,
  movedUnits,
  networkIdentityCheck,
  startOfPage,
  type MovedUnit,
  type UsbUnit,
} from './usb-unit';

// The side bar's part in the USB session: once the groups have first loaded, no USB
// session survives from before and saved units at the USB address move to the hidden
// group; and a network sign-in to the unit last used over USB ends the USB session
// (through the returned check).

export function useUsbSessionStart({
  groups,
  usb,
  connected,
  onMigrated,
}: {
  groups: ReturnType<typeof useGroups>;
  usb: UsbUnit | null;
  connected: Readonly<Record<string, boolean>>;
  onMigrated: (moved: MovedUnit[]) => void;
}) {
  const started = useRef(false);
  const migrated = useRef(onMigrated);
  migrated.current = onMigrated;
  const { loading, loadGroups } = groups;
  useEffect(() => {
    if (loading || started.current) return;
    started.current = true;
    const loaded = groups.groups;
    void loadOtgDeviceAddress().then(() => startOfPage(pageUsbDeps, loaded));
    invoke<unknown>('check_and_migrate_otg_devices')
      .then((answer) => {
        const moved = movedUnits(answer);
        if (moved.length > 0) migrated.current(moved);
        return loadGroups();
      })
      .catch((e: unknown) => console.error('[OTG Migration] Failed to check/migrate OTG devices:', e));
  }, [loading, groups.groups, loadGroups]);

  const latestUsb = useRef({ usb, connected });
  latestUsb.current = { usb, connected };
  return useCallback((deviceId: string, address: string) => {
    if (isDirectlyAttached(address)) return;
    // Until the check has run, the unit's entry does not take it for the USB unit's twin.
    const release = holdIdentity(deviceId);
    setTimeout(() => {
      const { usb: unit, connected: states } = latestUsb.current;
      void networkIdentityCheck(pageUsbDeps, deviceId, {
        unit,
        connected: (id) => states[id] === true,
      }).finally(release);
    }, IDENTITY_CHECK_DELAY_MS);
  }, []);
}
