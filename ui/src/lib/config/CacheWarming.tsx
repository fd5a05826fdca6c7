import { useEffect, useRef, useState } from 'react';
import { useMqttConfigCache } from './MqttConfigCacheProvider';
import { useMqttClient } from '../unit-client/MqttClientProvider';
import {
  ACTIVATE_DELAY_MS,
  FIRST_CHECK_MS,
  SECOND_CHECK_MS,
  percentText,
  readyEarly,
  type WarmingStatus,
} from './warming';

// Subscribes every topic the configuration pages can name while the Config tab of a
// connected unit is open, and tells the page when the cache is warm enough to show it.
// Leaving the tab empties the list, which gives the subscriptions back.

const TAG = '[CacheWarming]';

export function CacheWarming({
  deviceId,
  connected,
  page,
  onStatus,
}: {
  deviceId: string;
  connected: boolean;
  page: string;
  onStatus: (status: WarmingStatus) => void;
}) {
  const cache = useMqttConfigCache();
  const [topics, setTopics] = useState<string[]>([]);
  const report = useRef(onStatus);
  report.current = onStatus;
  useWarmSubscription(topics);

  useEffect(() => {
    if (!deviceId || !connected || page !== 'config') {
      report.current('IDLE');
      setTopics([]);
      return;
    }
    const timers: ReturnType<typeof setTimeout>[] = [];
    let stopped = false;
    const later = (ms: number, fn: () => void) => timers.push(setTimeout(fn, ms));
    const activate = (discoverGeneralTopics: () => string[]) => {
      if (stopped) return;
      console.info(`${TAG} Activating for device: ${deviceId}.`);
      report.current('WARMING');
      const list = discoverGeneralTopics();
      setTopics(list);
      console.info(`${TAG} Registered ${list.length} topics for ${deviceId}.`);
      const count = () => Object.keys(cache.getCachedValues(list)).length;
      later(FIRST_CHECK_MS, () => {
        const first = count();
        if (readyEarly(first, list.length)) {
          console.info(
            `${TAG} Cache ready early: ${first}/${list.length} topics (${percentText(first, list.length)}%)`,
          );
          report.current('READY');
          return;
        }
        console.info(`${TAG} Cache warming: ${first}/${list.length} topics, waiting...`);
        later(SECOND_CHECK_MS, () => {
          const second = count();
          console.info(
            `${TAG} Cache ready: ${second}/${list.length} topics (${percentText(second, list.length)}%)`,
          );
          report.current('READY');
        });
      });
    };
    // The configuration pages' tables are a chunk of their own, loaded while the delay runs.
    const discovery = import('./topic-discovery');
    later(ACTIVATE_DELAY_MS, () => {
      discovery.then(
        (tables) => activate(tables.discoverGeneralTopics),
        (error: unknown) => console.error(`${TAG} Topic discovery failed to load`, error),
      );
    });
    return () => {
      stopped = true;
      timers.forEach(clearTimeout);
    };
  }, [cache, deviceId, connected, page]);

  return null;
}

/**
 * Holds the subscriptions of the warming list. The values need no state of their own:
 * the cache provider stores every message, and the first values are stored here.
 */
function useWarmSubscription(topics: readonly string[]) {
  const cache = useMqttConfigCache();
  const { subscribePageWithListener } = useMqttClient();
  useEffect(() => {
    if (topics.length === 0) return;
    let active = true;
    let release = () => {};
    subscribePageWithListener(topics, () => {})
      .then(({ unsubscribe, initialValues }) => {
        release = unsubscribe;
        if (!active) unsubscribe();
        else cache.setCachedValues(initialValues);
      })
      .catch((error: unknown) => console.error(`${TAG} subscription error`, error));
    return () => {
      active = false;
      release();
    };
  }, [cache, subscribePageWithListener, topics]);
}
