import { useEffect, useSyncExternalStore } from 'react';
import { useMqttContext } from '../../lib/connection/MqttProvider';
import { compareVersions, parseVersion } from '../../lib/units/version';
import type { TrendMode } from './template-rules';

// The selected unit's software version in device mode, and whether it is too old for
// the Trend Logs page. Only the version's value and receive time re-render the page,
// not every live value.

const MIN_VERSION = '1.3.0';
const VERSION_TOPIC = 'Corvane/version/app';
const OWNER = 'HistoricalDataPage';

export function useUnitVersion(mode: TrendMode, deviceId: string) {
  const mqtt = useMqttContext();
  useEffect(() => {
    if (mode !== 'device' || !deviceId) return;
    void mqtt.subscribeToDeviceTopics(deviceId, [VERSION_TOPIC], OWNER);
    return () => void mqtt.unsubscribeFromDeviceTopics(deviceId, [VERSION_TOPIC], OWNER).catch(() => {});
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [mode, deviceId]);
  const { controller } = mqtt;
  const versionState = useSyncExternalStore(controller.subscribeDeviceData, () =>
    deviceId
      ? `${controller.getTopicLastReceivedAt(deviceId, VERSION_TOPIC) ?? ''}|${controller.getTopicValue(deviceId, VERSION_TOPIC) ?? ''}`
      : '|',
  );
  const versionText = versionState.slice(versionState.indexOf('|') + 1);
  const versionKnown = !!versionText && !versionState.startsWith('|');
  const version = versionKnown ? parseVersion(versionText) : null;
  const tooOld = mode === 'device' && !!version && compareVersions(version, parseVersion(MIN_VERSION)!) < 0;
  return { versionText, versionKnown, tooOld };
}
