import { useEffect, useRef, useState } from 'react';
import { useMqttContext } from '../../lib/connection/MqttProvider';
import { CONFIG_TOPICS, readConfigSummary, type UnitConfigSummary } from './auto-template';

// The configuration summary of a unit for the automatic template: its four topics are
// subscribed while the unit is shown and read every 500 ms.

const OWNER = 'HistoricalDataPage';
const POLL_MS = 500;

export function useCfgTopics(deviceId: string | null): UnitConfigSummary | null {
  const { subscribeToDeviceTopics, unsubscribeFromDeviceTopics, getTopicValue } = useMqttContext();
  const read = useRef(getTopicValue);
  read.current = getTopicValue;
  const [summary, setSummary] = useState<UnitConfigSummary | null>(null);

  useEffect(() => {
    setSummary(null);
    if (!deviceId) return;
    let last = '';
    const compute = () => {
      const values = Object.fromEntries(CONFIG_TOPICS.map((t) => [t, read.current(deviceId, t)]));
      const next = readConfigSummary(values);
      const key = JSON.stringify(next);
      if (key === last) return;
      last = key;
      setSummary(next);
    };
    void subscribeToDeviceTopics(deviceId, CONFIG_TOPICS, OWNER).then(compute, (e) =>
      console.warn('[useCfgTopics] Subscribe failed:', e),
    );
    const timer = setInterval(compute, POLL_MS);
    return () => {
      clearInterval(timer);
      void unsubscribeFromDeviceTopics(deviceId, CONFIG_TOPICS, OWNER).catch(() => {});
    };
  }, [deviceId, subscribeToDeviceTopics, unsubscribeFromDeviceTopics]);
  return summary;
}
