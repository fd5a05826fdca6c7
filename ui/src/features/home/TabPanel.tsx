import { useEffect, useMemo, useRef } from 'react';
import { Icon } from '../../components/icons/Icon';
import type { PageName } from '../../hooks/navigation';
import type { Selection } from '../../hooks/selection';
import { scopeLevel, type Alarm } from '../../lib/alarms/alarm-records';
import { useAlarmContext } from '../../lib/alarms/AlarmProvider';
import { CAPABILITIES_TOPIC, isSoloStartupAdmin } from '../../lib/auth/capabilities';
import { onPageEvent } from '../../lib/bridge';
import { useMqttContext } from '../../lib/connection/MqttProvider';
import { METADATA_TOPICS, storedVersion } from '../../lib/devices/metadata';
import { OTG_GROUP_NAME, type GroupRecord } from '../../lib/groups/records';
import { useMqttClient } from '../../lib/unit-client/MqttClientProvider';
import { tabLook, visibleTabs, type TabId } from '../../lib/units/page-tabs';
import { OTG_GROUP_ID } from './home-path';

// The strip of pages above the main frame: which tabs the selection, connection, role
// and version allow, coloured by active alarms, unapplied changes and startup mode.

const TAG = '[TaskPanel]';
const OWNER = 'TaskPanel';
const UNAPPLIED_TOPIC = 'sts/i/config/unappliedChanges';
const PANEL_TOPICS = [UNAPPLIED_TOPIC, METADATA_TOPICS.version, CAPABILITIES_TOPIC];
const LOADING_GUARD_MS = 4000;
const GUARDED_PAGES: readonly PageName[] = ['monitoring', 'config', 'schedule', 'audit'];

function alarmsInScope(
  deviceAlarms: Readonly<Record<string, readonly Alarm[]>>,
  groups: readonly GroupRecord[],
  selection: Selection,
): Alarm[] {
  if (selection.deviceId) return [...(deviceAlarms[selection.deviceId] ?? [])];
  if (selection.groupId) {
    const group =
      selection.groupId === OTG_GROUP_ID
        ? groups.find((g) => g.name === OTG_GROUP_NAME)
        : groups.find((g) => g.id === selection.groupId);
    return (group?.devices ?? []).flatMap((d) => deviceAlarms[d.id] ?? []);
  }
  return Object.values(deviceAlarms).flat();
}

export function TabPanel({
  current,
  selection,
  groups,
  role,
  onNavigate,
}: {
  current: PageName;
  selection: Selection;
  groups: readonly GroupRecord[];
  role: number | null;
  onNavigate: (page: PageName) => void;
}) {
  const mqtt = useMqttContext();
  const { subscribeToDeviceTopics, unsubscribeFromDeviceTopics, getTopicValue } = mqtt;
  const client = useMqttClient();
  const { deviceAlarms } = useAlarmContext();
  const { deviceId, groupId } = selection;
  const connected = deviceId !== '' && mqtt.connectionStates[deviceId] === true;
  const loading = connected && mqtt.isDeviceLoading(deviceId);

  useEffect(() => {
    if (!deviceId) return;
    void subscribeToDeviceTopics(deviceId, PANEL_TOPICS, OWNER);
    const off = onPageEvent('deviceConnectionChanged', (detail) => {
      if (detail?.deviceId !== deviceId) return;
      const short = deviceId.slice(0, 8);
      if (detail.connected) {
        console.info(`${TAG} Device ${short}... reconnected, resubscribing`);
        void subscribeToDeviceTopics(deviceId, PANEL_TOPICS, OWNER);
      } else console.info(`${TAG} Device ${short}... disconnected, hiding device tabs`);
    });
    return () => {
      off();
      void unsubscribeFromDeviceTopics(deviceId, PANEL_TOPICS, OWNER);
    };
  }, [deviceId, subscribeToDeviceTopics, unsubscribeFromDeviceTopics]);

  // Leaving the configuration pages, or the unit, releases their subscriptions at once.
  const previous = useRef({ current, deviceId, groupId });
  useEffect(() => {
    const before = previous.current;
    previous.current = { current, deviceId, groupId };
    const leftConfig = before.current === 'config' && current !== 'config';
    if (leftConfig || before.deviceId !== deviceId || before.groupId !== groupId)
      client.forceCleanupConfigSubscriptions();
  }, [current, deviceId, groupId, client]);

  // A unit that keeps loading its first values sends the user to the notifications.
  const guarded = loading && GUARDED_PAGES.includes(current);
  useEffect(() => {
    if (!guarded) return;
    const timer = setTimeout(() => onNavigate('alerts'), LOADING_GUARD_MS);
    return () => clearTimeout(timer);
  }, [guarded, onNavigate]);

  const liveVersion = deviceId ? getTopicValue(deviceId, METADATA_TOPICS.version) : undefined;
  const version =
    (typeof liveVersion === 'string' && liveVersion) || (deviceId ? storedVersion(deviceId) : null);
  const unapplied = deviceId !== '' && getTopicValue(deviceId, UNAPPLIED_TOPIC) === 'true';
  const startupPrompt =
    connected && !loading && role === 1 && isSoloStartupAdmin(getTopicValue(deviceId, CAPABILITIES_TOPIC));
  const level = useMemo(
    () => scopeLevel(alarmsInScope(deviceAlarms, groups, selection)),
    [deviceAlarms, groups, selection],
  );

  const tabs = visibleTabs({ groupSelected: groupId !== '', unitConnected: connected, role, version });
  const shown = useRef(new Set<string>());
  const entering = tabs.filter((t) => !shown.current.has(t.id)).map((t) => t.id);
  useEffect(() => {
    shown.current = new Set(tabs.map((t) => t.id));
  });

  return (
    <div className="nav-tabs" role="tablist" aria-label="Pages">
      {tabs.map((tab) => {
        const look = tabLook(tab, current as TabId, { level, unappliedChanges: unapplied, startupPrompt });
        const disabled = tab.disabledReason !== null;
        return (
          <button
            key={tab.id}
            type="button"
            role="tab"
            aria-selected={current === tab.id}
            aria-disabled={disabled}
            title={look.title}
            style={{ color: look.colour }}
            className={`nav-tab font-14-medium${current === tab.id ? ' active' : ''}${disabled ? ' gated' : ''}${entering.includes(tab.id) ? ' entering' : ''}`}
            onClick={() => !disabled && onNavigate(tab.id)}
          >
            {disabled && <Icon name="alert" width={14} height={14} />}
            {tab.label}
          </button>
        );
      })}
    </div>
  );
}
