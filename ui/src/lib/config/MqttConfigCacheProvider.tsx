import { createContext, useContext, useEffect, useState, type ReactNode } from 'react';
import { useSelection } from '../../hooks/selection';
import { useMqttClient } from '../unit-client/MqttClientProvider';
import type { TopicValue } from '../unit-client/unit-client';
import { ConfigCache } from './config-cache';

// The configuration value cache of the main page: fed by every message the unit client
// delivers for the selected unit, kept while the Config tab is left and entered again.

const TAG = '[MqttConfigCache]';
const ConfigCacheContext = createContext<ConfigCache | null>(null);

export function MqttConfigCacheProvider({ children }: { children: ReactNode }) {
  const [cache] = useState(() => new ConfigCache());
  const { selection } = useSelection();
  const { addMessageListener, removeMessageListener } = useMqttClient();
  cache.selectUnit(selection.deviceId);

  useEffect(() => {
    const listener = (topic: string, value: TopicValue) => cache.feed(topic, value);
    addMessageListener(listener);
    return () => removeMessageListener(listener);
    // The client's listener list is emptied when the unit changes: register again then.
  }, [cache, addMessageListener, removeMessageListener, selection.deviceId]);

  useEffect(() => {
    const onVisible = () => {
      if (document.visibilityState === 'visible') {
        console.info(`${TAG} App became visible, cache is available for re-validation.`);
      }
    };
    document.addEventListener('visibilitychange', onVisible);
    return () => document.removeEventListener('visibilitychange', onVisible);
  }, []);

  return <ConfigCacheContext.Provider value={cache}>{children}</ConfigCacheContext.Provider>;
}

export function useMqttConfigCache(): ConfigCache {
  const cache = useContext(ConfigCacheContext);
  if (!cache) throw new Error('useMqttConfigCache must be used within a MqttConfigCacheProvider');
  return cache;
}
