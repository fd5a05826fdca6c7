import { useEffect, useRef, useState } from 'react';
import type { EchoFilter } from '../../lib/config/setpoint-rules';

// The unit's values as a setpoint page takes them: a value the filter refuses (the echo
// of the page's own write) leaves the value the page set in its place.

const FORGET_EVERY_MS = 200;
type Values = Record<string, unknown>;

export function useAcceptedValues(values: Values, filter: EchoFilter) {
  const [accepted, setAccepted] = useState<Values>(values);
  const seen = useRef<Values>({});
  useEffect(() => {
    const changed = Object.keys(values).filter((t) => seen.current[t] !== values[t]);
    seen.current = values;
    if (changed.length === 0) return;
    setAccepted((current) => {
      const next = { ...current };
      for (const topic of changed) if (filter.accepts(topic, values[topic])) next[topic] = values[topic];
      return next;
    });
  }, [values, filter]);
  useEffect(() => {
    const timer = setInterval(() => filter.forget(), FORGET_EVERY_MS);
    return () => clearInterval(timer);
  }, [filter]);
  /** What the page itself wrote, shown at once. */
  const set = (topic: string, value: unknown) => setAccepted((current) => ({ ...current, [topic]: value }));
  return { accepted, set };
}
