import { useEffect, useMemo, useState } from 'react';
import { useMqttContext } from '../connection/MqttProvider';
import { useDeviceSelector } from '../live/DeviceTopicCacheProvider';
import {
  FULL_POINT_INFO_TOPIC,
  KX5RN_EXISTS_TOPIC,
  parseBoardPointInfo,
  type BoardPointInfo,
} from './io-board';

// A unit's I/O board layout and whether it has the KX-5RN board, subscribed for as long as
// the hook is used, under an owner name of its own.

const TAG = '[useIOBoardData]';

const ownerName = () =>
  `useIOBoardData-${Array.from({ length: 8 }, () => Math.floor(Math.random() * 36).toString(36)).join('')}`;

export function useIOBoardData(deviceId: string | undefined): {
  fullPointInfo: BoardPointInfo | null;
  hasKx5rn: boolean;
} {
  const { subscribeToDeviceTopics, unsubscribeFromDeviceTopics } = useMqttContext();
  const [owner] = useState(ownerName);
  useEffect(() => {
    if (!deviceId) return;
    const topics = [FULL_POINT_INFO_TOPIC, KX5RN_EXISTS_TOPIC];
    subscribeToDeviceTopics(deviceId, topics, owner).then(
      () =>
        console.info(`${TAG} Subscribed to IO board config and KX5RN for device: ${deviceId.slice(0, 8)}`),
      (error: unknown) => console.error(`${TAG} Failed to subscribe:`, error),
    );
    return () => void unsubscribeFromDeviceTopics(deviceId, topics, owner).catch(() => {});
  }, [deviceId, owner, subscribeToDeviceTopics, unsubscribeFromDeviceTopics]);
  const text = useDeviceSelector(deviceId ?? '', (fields) => fields[FULL_POINT_INFO_TOPIC]);
  const hasKx5rn = useDeviceSelector(deviceId ?? '', (fields) => fields[KX5RN_EXISTS_TOPIC] === 'true');
  const fullPointInfo = useMemo(() => parseBoardPointInfo(text), [text]);
  return { fullPointInfo, hasKx5rn };
}
