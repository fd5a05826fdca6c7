import { useEffect, useRef, useState } from 'react';

// Opening the numeric pad from a field of the network pages: after a short wait, and not
// again within half a second of the last opening, so one press never opens it twice.

const OPEN_WAIT_MS = 50;
const REOPEN_MS = 500;

export function usePadOpener<T>() {
  const [open, setOpen] = useState<T | null>(null);
  const lastOpen = useRef(0);
  const timer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  useEffect(() => () => clearTimeout(timer.current), []);
  const request = (what: T) => {
    const now = Date.now();
    if (now - lastOpen.current < REOPEN_MS) return;
    lastOpen.current = now;
    clearTimeout(timer.current);
    timer.current = setTimeout(() => setOpen(what), OPEN_WAIT_MS);
  };
  return { open, request, close: () => setOpen(null) };
}
