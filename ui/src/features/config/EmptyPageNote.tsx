import { useEffect, useState } from 'react';

// What a configuration page says when it has nothing to show: the same words on a menu,
// a radio and a setpoint page, a moment after it opened, so that a page whose entries
// are still being worked out does not flash them.

export const EMPTY_PAGE_TEXT = 'No options available, please check your configuration.';
const EMPTY_NOTICE_MS = 200;

export function EmptyPageNote() {
  const [shown, setShown] = useState(false);
  useEffect(() => {
    const timer = setTimeout(() => setShown(true), EMPTY_NOTICE_MS);
    return () => clearTimeout(timer);
  }, []);
  return shown ? <p className="menu-empty font-16-medium">{EMPTY_PAGE_TEXT}</p> : null;
}
