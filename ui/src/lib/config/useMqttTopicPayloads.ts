import { useEffect, useMemo, useState } from 'react';
import { useSelection } from '../../hooks/selection';
import { resolveTopic } from '../unit-client/payload';
import { useMqttClient } from '../unit-client/MqttClientProvider';
import type { TopicValue } from '../unit-client/unit-client';
import { useMqttConfigCache } from './MqttConfigCacheProvider';

// The values of a list of configuration topics of the selected unit, under the names the
// page gave them: cached values at once, then the subscription's first values and every
// change. The page subscribes again only when the sorted list changes.

const TAG = '[useMqttTopicPayloads]';
export type TopicPayloads = Record<string, TopicValue>;

export const subscriptionKey = (topics: readonly string[]) => [...new Set(topics)].sort().join('|');

export function useMqttTopicPayloads(topics: readonly string[]): TopicPayloads {
  // Stable operations of the unit client (the client value changes with its state).
  const { subscribePageWithListener, clearPublishLocks } = useMqttClient();
  const cache = useMqttConfigCache();
  const { selection } = useSelection();
  const deviceId = selection.deviceId;
  const key = subscriptionKey(topics.filter((t) => typeof t === 'string' && t !== ''));
  const list = useMemo(() => (key ? key.split('|') : []), [key]);
  const [values, setValues] = useState<{ key: string; deviceId: string; values: TopicPayloads }>({
    key: '',
    deviceId: '',
    values: {},
  });

  useEffect(() => {
    if (!deviceId || list.length === 0) {
      console.debug(`${TAG} Skipping subscription`);
      setValues({ key, deviceId, values: {} });
      return;
    }
    let active = true;
    let unsubscribe = () => {};
    const cached = cache.getCachedValues(list);
    setValues({ key, deviceId, values: cached });
    const byResolved = new Map<string, string[]>();
    for (const topic of list) {
      const resolved = resolveTopic(topic, deviceId);
      byResolved.set(resolved, [...(byResolved.get(resolved) ?? []), topic]);
    }
    const listener = (topic: string, value: TopicValue) => {
      const named = byResolved.get(topic);
      if (!named || !active) return;
      for (const name of named) cache.setCachedValue(name, value);
      setValues((current) => {
        if (current.key !== key || current.deviceId !== deviceId) return current;
        if (named.every((n) => n in current.values && String(current.values[n]) === String(value))) {
          return current;
        }
        const next = { ...current.values };
        for (const name of named) next[name] = value;
        return { ...current, values: next };
      });
    };
    subscribePageWithListener(list, listener)
      .then((answer) => {
        if (!active) {
          answer.unsubscribe();
          return;
        }
        unsubscribe = answer.unsubscribe;
        const initial = answer.initialValues as TopicPayloads;
        if (Object.keys(initial).length === 0) return;
        cache.setCachedValues(initial);
        setValues((current) =>
          current.key === key && current.deviceId === deviceId
            ? { ...current, values: { ...current.values, ...initial } }
            : current,
        );
      })
      .catch((error: unknown) => console.error(`${TAG} init error`, error));
    return () => {
      active = false;
      unsubscribe();
      clearPublishLocks(list.map((t) => resolveTopic(t, deviceId)));
    };
  }, [subscribePageWithListener, clearPublishLocks, cache, deviceId, key, list]);

  return values.key === key && values.deviceId === deviceId ? values.values : cache.getCachedValues(list);
}
