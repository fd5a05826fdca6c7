import { otgDeviceAddress } from '../../lib/auth/corvane-auth';
import { emitPageEvent, invoke } from '../../lib/bridge';
import { clearDeviceMetadata } from '../../lib/devices/metadata';
import type { UsbDeps } from './usb-unit';

// The USB unit's sequences wired to the page: the bridge, the page's events, browser
// storage and real time.

export const pageUsbDeps: UsbDeps = {
  invoke: (command, args) => invoke<unknown>(command, args ?? {}),
  emitConnection: (deviceId, connected) => emitPageEvent('deviceConnectionChanged', { deviceId, connected }),
  emitRole: (deviceId, role) => emitPageEvent('roleChanged', { deviceId, role }),
  get local() {
    return localStorage;
  },
  get session() {
    return sessionStorage;
  },
  wait: (ms) => new Promise((resolve) => setTimeout(resolve, ms)),
  now: () => Date.now(),
  clearSessionKeys: (deviceId) => clearDeviceMetadata(deviceId),
  address: otgDeviceAddress,
};
