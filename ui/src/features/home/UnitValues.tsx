import { useEffect, useMemo } from 'react';
import { MONITORING_POINTS } from '../../lib/catalogue';
import { useMqttContext } from '../../lib/connection/MqttProvider';
import { useDeviceTopics } from '../../lib/live/DeviceTopicCacheProvider';

// The selected unit's summary values, live: the place the monitoring page takes.

const OWNER = 'home';
const POINTS = MONITORING_POINTS.filter((p) => p.groups.includes('topCard') && p.valueType === 'float');
const TOPICS = [...new Set(POINTS.map((p) => p.topic))];

export function UnitValues({ deviceId }: { deviceId: string }) {
  const { subscribeToDeviceTopics, unsubscribeFromDeviceTopics, getUnitSymbolForDevice } = useMqttContext();
  const fields = useDeviceTopics(deviceId);

  useEffect(() => {
    void subscribeToDeviceTopics(deviceId, TOPICS, OWNER);
    return () => void unsubscribeFromDeviceTopics(deviceId, TOPICS, OWNER);
  }, [deviceId, subscribeToDeviceTopics, unsubscribeFromDeviceTopics]);

  const rows = useMemo(() => {
    const seen = new Set<string>();
    const known = POINTS.filter((p) => !seen.has(p.topic) && seen.add(p.topic));
    const extra = Object.keys(fields)
      .filter((key) => !key.includes(':') && !seen.has(key))
      .sort()
      .map((topic) => ({ title: topic, topic, unit: undefined as string | undefined }));
    return [...known.filter((p) => fields[p.topic] !== undefined), ...extra];
  }, [fields]);

  const symbol = getUnitSymbolForDevice(deviceId);
  return (
    <section className="main-content unit-values" aria-label="Live values">
      <h2 className="font-20-semibold">Live values</h2>
      {rows.length === 0 ? (
        <p className="font-14-regular">Waiting for values…</p>
      ) : (
        <table className="table-values">
          <tbody>
            {rows.map((row) => (
              <tr key={row.topic}>
                <th scope="row" className="font-14-regular">
                  {row.title}
                </th>
                <td className="unit-value" data-topic={row.topic}>
                  {fields[row.topic]}
                  {row.unit && fields[row.topic] !== '--' && (
                    <span className="unit-symbol"> {row.unit === '°F' ? symbol : row.unit.trim()}</span>
                  )}
                </td>
              </tr>
            ))}
          </tbody>
        </table>
      )}
    </section>
  );
}
