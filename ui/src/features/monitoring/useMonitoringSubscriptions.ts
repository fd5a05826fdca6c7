import { useEffect, useMemo, useRef, useState } from 'react';
import { invoke, onPageEvent } from '../../lib/bridge';
import { useMqttContext } from '../../lib/connection/MqttProvider';
import { useDeviceTopicCache } from '../../lib/live/DeviceTopicCacheProvider';
import { StallWatchdog, WATCHDOG_INTERVAL_MS } from './stall-watchdog';

// The monitoring page's topic subscriptions under one owner name for its life, and the
// stall watchdog over them.

const TAG = '[MonitoringPage]';

export function newMonitoringOwner(now = Date.now()): string {
  const random = Array.from({ length: 9 }, () => Math.floor(Math.random() * 36).toString(36)).join('');
  return `monitoringPage-${now}-${random}`;
}

export function useMonitoringSubscriptions(deviceId: string, topics: readonly string[]) {
  const mqtt = useMqttContext();
  const { controller } = mqtt;
  const cache = useDeviceTopicCache();
  const [owner] = useState(() => newMonitoringOwner());
  const held = useRef<{ deviceId: string; topics: string[] } | null>(null);
  const key = topics.join('\n');
  const wanted = useMemo(() => [...topics], [key]); // eslint-disable-line react-hooks/exhaustive-deps

  useEffect(() => {
    if (!deviceId) return;
    const previous = held.current;
    const keep = new Set(wanted);
    const release = async (unit: string, gone: string[]) => {
      if (gone.length === 0) return;
      await controller.unsubscribeFromDeviceTopics(unit, gone, owner);
      // A topic another owner still holds keeps its cached value.
      for (const topic of gone) {
        if (unit === deviceId && keep.has(topic)) continue;
        if (!controller.isTopicSubscribed(unit, topic)) cache.clearErrorTopics(unit, topic);
      }
    };
    if (previous && previous.deviceId !== deviceId) void release(previous.deviceId, previous.topics);
    else if (previous)
      void release(
        deviceId,
        previous.topics.filter((t) => !keep.has(t)),
      );
    held.current = { deviceId, topics: wanted };
    void controller.subscribeToDeviceTopics(deviceId, wanted, owner);
  }, [deviceId, wanted, owner, controller, cache]);

  useEffect(() => {
    const again = (id: string) => {
      const current = held.current;
      if (current && current.deviceId === id)
        void controller.subscribeToDeviceTopics(id, current.topics, owner);
    };
    const offs = [
      onPageEvent('deviceConnectionChanged', (d) => d?.connected === true && again(d.deviceId)),
      onPageEvent('deviceReconnected', (d) => d && again(d.deviceId)),
    ];
    return () => offs.forEach((off) => off());
  }, [controller, owner]);

  useEffect(
    () => () => {
      const current = held.current;
      if (!current) return;
      controller
        .unsubscribeFromDeviceTopics(current.deviceId, current.topics, owner)
        .catch((error: unknown) => console.error(`${TAG} Error unsubscribing on unmount:`, error));
    },
    [controller, owner],
  );

  // The stall watchdog, restarted with the unit and its topics.
  useEffect(() => {
    if (!deviceId || wanted.length === 0) return;
    const dog = new StallWatchdog({
      deviceId,
      topics: wanted,
      now: Date.now,
      isConnected: () => controller.isDeviceConnected(deviceId),
      lastReceivedAt: (t) => controller.getTopicLastReceivedAt(deviceId, t),
      health: () => invoke('get_device_mqtt_health', { deviceId }),
      resubscribeCommand: () =>
        invoke('resubscribe_device_topics', { deviceId }).catch((error: unknown) =>
          console.warn(`${TAG} resubscribe_device_topics failed:`, error),
        ),
      subscribeAgain: () => controller.subscribeToDeviceTopics(deviceId, wanted, owner),
      reconnect: () => controller.reconnectDevice(deviceId),
    });
    const timer = setInterval(() => void dog.tick(), WATCHDOG_INTERVAL_MS);
    return () => {
      dog.stop();
      clearInterval(timer);
    };
  }, [deviceId, wanted, owner, controller]);

  return owner;
}
