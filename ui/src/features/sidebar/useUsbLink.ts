import { useEffect, useRef, useState } from 'react';
import { invoke, listen } from '../../lib/bridge';
import { pageUsbDeps } from './usb-deps';
import { createLinkSequences, type UsbUnit } from './usb-unit';

// Whether a unit is cabled to the USB port: the back end's status at start, then its
// online and offline events. Coming online reconnects the hidden group's unit when it
// was used last time; unplugging closes the USB sign-in dialog and ends its connection.

export function useUsbLink(unit: UsbUnit | null, closeDialog: () => void): boolean {
  const [online, setOnline] = useState(false);
  const view = useRef({ unit, closeDialog });
  view.current = { unit, closeDialog };

  useEffect(() => {
    invoke<unknown>('get_otg_device_status')
      .then((answer) => setOnline(answer === true))
      .catch(() => setOnline(false));
  }, []);

  useEffect(() => {
    const link = createLinkSequences(pageUsbDeps, {
      unit: () => view.current.unit,
      setOnline,
      closeDialog: () => view.current.closeDialog(),
    });
    let gone = false;
    const offs: (() => void)[] = [];
    const subscriptions = [
      listen('otg_device_online', () => void link.online()),
      listen('otg_device_offline', () => void link.offline()),
    ];
    for (const s of subscriptions) void s.then((off) => (gone ? off() : offs.push(off))).catch(() => {});
    return () => {
      gone = true;
      offs.forEach((off) => off());
    };
  }, []);

  return online;
}
