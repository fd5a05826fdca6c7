import { useEffect, useMemo, useRef } from 'react';
import { Icon } from '../../components/icons/Icon';
import { onPageEvent } from '../../lib/bridge';
import { useMqttContext } from '../../lib/connection/MqttProvider';
import { unitDisplayName } from '../../lib/devices/metadata';
import type { DeviceRecord } from '../../lib/groups/records';
import { useDeviceTopics } from '../../lib/live/DeviceTopicCacheProvider';
import {
  ALERT_TITLES,
  CARD_TOPIC_LIST,
  cardAddress,
  cardView,
  type AlertLevel,
} from '../../lib/monitoring/unit-card';

// One unit's card on the group page: its control temperature, occupancy, setpoints,
// humidity, mode and most severe alert.

const TAG = '[DeviceWidget]';
const OWNER = 'deviceWidget';

function useCardSubscription(deviceId: string, name: string, connected: boolean) {
  const { subscribeToDeviceTopics, unsubscribeFromDeviceTopics } = useMqttContext();
  const held = useRef<{ deviceId: string; topics: readonly string[] } | null>(null);
  useEffect(() => {
    if (!connected || CARD_TOPIC_LIST.length === 0) return;
    const short = deviceId.slice(0, 8);
    console.info(`${TAG} Subscribing for device ${short}... (${name}), topics: ${CARD_TOPIC_LIST.length}`);
    held.current = { deviceId, topics: CARD_TOPIC_LIST };
    void subscribeToDeviceTopics(deviceId, CARD_TOPIC_LIST, OWNER).catch(() => {});
    const off = onPageEvent('deviceConnectionChanged', (detail) => {
      if (detail?.deviceId !== deviceId || detail.connected !== true) return;
      console.info(
        `${TAG} Device ${short}... reconnected, force resubscribing ${CARD_TOPIC_LIST.length} topics`,
      );
      void subscribeToDeviceTopics(deviceId, CARD_TOPIC_LIST, OWNER).catch(() => {});
    });
    return off;
  }, [deviceId, name, connected, subscribeToDeviceTopics]);
  useEffect(
    () => () => {
      const current = held.current;
      if (!current || current.deviceId !== deviceId) return;
      console.info(
        `${TAG} Unsubscribing for device ${deviceId.slice(0, 8)}... (component unmount or device change)`,
      );
      held.current = null;
      void unsubscribeFromDeviceTopics(current.deviceId, current.topics, OWNER).catch(() => {});
    },
    [deviceId, unsubscribeFromDeviceTopics],
  );
}

export interface DeviceWidgetProps {
  device: DeviceRecord;
  /** The unit's position among all units, for the name of a unit without one. */
  index: number;
  connected: boolean;
  viaOtg: boolean;
  directAddress: string;
  alert: AlertLevel;
  temperatureSymbol: '°C' | '°F';
  onSelect?: () => void;
}

export function DeviceWidget({
  device,
  index,
  connected,
  viaOtg,
  directAddress,
  alert,
  temperatureSymbol,
  onSelect,
}: DeviceWidgetProps) {
  const name = unitDisplayName(device, index);
  useCardSubscription(device.id, name, connected);
  const fields = useDeviceTopics(device.id);
  const view = useMemo(() => cardView(fields), [fields]);
  const address = cardAddress(String(device.ip_address ?? ''), directAddress);
  const clickable = !!onSelect;

  const setpoints = () => {
    if (!view.showSetpoints) return '--';
    if (view.precision) return view.cooling ?? '--';
    return (
      <>
        {view.hasHeat && (
          <span className="device-card-setpoint">
            <Icon name="heat" width={14} height={14} />
            {view.heating ?? '--'}
          </span>
        )}
        <span className="device-card-setpoint">
          <Icon name="cool" width={14} height={14} />
          {view.cooling ?? '--'}
        </span>
      </>
    );
  };

  return (
    <div
      className={`device-widget${clickable ? ' device-widget-clickable' : ''}`}
      role={clickable ? 'button' : undefined}
      tabIndex={clickable ? 0 : undefined}
      aria-label={clickable ? `Open ${name}` : undefined}
      onClick={onSelect}
      onKeyDown={
        clickable
          ? (e) => {
              if (e.key === 'Enter' || e.key === ' ') {
                e.preventDefault();
                onSelect();
              }
            }
          : undefined
      }
    >
      <header className="device-card-header">
        {viaOtg && (
          <span title="Connected via OTG" className="device-card-otg">
            <Icon name="usb" width={16} height={16} />
          </span>
        )}
        <span className="device-card-name">{name}</span>
        <span className="device-card-separator">–</span>
        <span className="device-card-address">{address}</span>
        {alert && (
          <span className={`device-card-alert device-card-alert--${alert}`} title={ALERT_TITLES[alert]}>
            <Icon name="bell" width={18} height={18} />
          </span>
        )}
      </header>
      {connected ? (
        <>
          <div className="device-card-main">
            <div className="device-card-temperature">
              <span className="device-card-caption">{view.caption}</span>
              <span className="device-card-value">
                {view.temperature ?? '--'}
                <span className="device-card-unit">{temperatureSymbol}</span>
              </span>
            </div>
            <span className={view.pill.className} title={view.pill.tooltip}>
              {view.pill.label}
            </span>
          </div>
          <footer className="device-card-footer">
            <div>
              <span className="device-card-caption">{view.precision ? 'Setpoint' : 'Set To'}</span>
              <span className="device-card-setpoints">{setpoints()}</span>
            </div>
            <div>
              <span className="device-card-caption">Humidity:</span>
              <span>{view.humidity !== null ? `${view.humidity}%` : '--'}</span>
            </div>
            <div>
              <span className="device-card-caption">Mode</span>
              <span className="device-card-mode">
                {view.modeIcon && <Icon name={view.modeIcon} width={14} height={14} />}
                {view.mode ?? '--'}
              </span>
            </div>
          </footer>
        </>
      ) : (
        <p className="device-card-offline">Device Not Connected</p>
      )}
    </div>
  );
}
