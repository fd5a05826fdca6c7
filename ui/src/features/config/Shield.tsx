import { useEffect, useState } from 'react';

/**
 * A transparent layer over the whole window for `ms` after `trigger` changes, so that
 * the press that opened something does not also press what appears under the finger.
 */
export function Shield({ trigger, ms, zIndex }: { trigger: unknown; ms: number; zIndex: number }) {
  const [up, setUp] = useState(true);
  useEffect(() => {
    setUp(true);
    const timer = setTimeout(() => setUp(false), ms);
    return () => clearTimeout(timer);
  }, [trigger, ms]);
  return up ? <div className="config-shield" style={{ zIndex }} aria-hidden="true" /> : null;
}
