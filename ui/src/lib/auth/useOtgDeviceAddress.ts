import { useSyncExternalStore } from 'react';
import { onOtgDeviceAddress, otgDeviceAddress } from './corvane-auth';

/** The USB unit's address, drawn again once the back end has answered it. */
export const useOtgDeviceAddress = () => useSyncExternalStore(onOtgDeviceAddress, otgDeviceAddress);
