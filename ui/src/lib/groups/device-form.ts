import { otgDeviceAddress } from '../auth/corvane-auth';
import { addressCharacters } from '../auth/credential-rules';
import type { DeviceRecord } from './records';

// The rule a unit's address and login go through before any sign-in is tried, in the
// Add Device, Edit Device and Re-sign in dialogs.

export interface DeviceForm {
  name: string;
  ip_address: string;
  username: string;
  password: string;
  temperature_unit?: string | null;
}

export const USB_UNIT_DEFAULT_ADDRESS = '192.168.7.2';

/** The error text of the first failed check, or null with the cleaned address. */
export function checkDeviceForm(
  form: DeviceForm,
  groupDevices: readonly DeviceRecord[],
  editing: Pick<DeviceRecord, 'id' | 'ip_address'> | null,
  usbAddress: string = otgDeviceAddress(),
): { error: string } | { error: null; address: string } {
  const address = addressCharacters(form.ip_address ?? '').trim();
  const editedAddress = String(editing?.ip_address ?? '').trim();
  if ((address === usbAddress || address === USB_UNIT_DEFAULT_ADDRESS) && editedAddress !== address) {
    return { error: 'Invalid IP Address' };
  }
  if (address === '') return { error: 'IP address is required' };
  if ((form.username ?? '').trim() === '' || !form.password)
    return { error: 'Username and password are required' };
  const taken = groupDevices.some(
    (d) => d.id !== editing?.id && String(d.ip_address ?? '').trim() === address,
  );
  if (taken) return { error: 'Device with this IP already exists in the group' };
  return { error: null, address };
}
