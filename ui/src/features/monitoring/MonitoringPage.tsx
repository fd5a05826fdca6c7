import { useCallback, useEffect, useMemo, useState } from 'react';
import { GraphStatusKey, type StatusKeyFocus } from '../../components/widgets/GraphStatusKey';
import {
  announceStatusKeyCode,
  PAGE_STATUS_KEY_TRIGGER,
  STATUS_KEY_FOCUS_EVENT,
} from '../../components/widgets/graph/status-key-events';
import { useToastContext } from '../../lib/toasts/toast-context';
import { isSadpResetActive } from '../../lib/catalogue';
import { useMqttContext } from '../../lib/connection/MqttProvider';
import { useGraphCaptureStore } from '../../lib/graph-capture/GraphDataCacheProvider';
import { OTG_GROUP_NAME, type GroupRecord } from '../../lib/groups/records';
import { useDeviceSelector, useDeviceSource } from '../../lib/live/DeviceTopicCacheProvider';
import { IO_BOARD_COLS, IO_BOARD_BREAKPOINTS } from '../../lib/monitoring/grid-placement';
import { readMonitoringPreset } from '../../lib/monitoring/monitoring-preset';
import { refrigerationCircuits } from '../../lib/monitoring/tables';
import { pointsForTitles } from '../../lib/monitoring/topic-sets';
import { useIOBoardData } from '../../lib/monitoring/useIOBoardData';
import type { WidgetDescriptor } from '../../lib/monitoring/widgets';
import { usePopouts } from '../../lib/popout/PopoutProvider';
import { useUserPreferences } from '../../lib/preferences/UserPreferencesProvider';
import { MonitoringCustomPage } from './custom/MonitoringCustomPage';
import { legacyPsychCharts } from './custom-widgets';
import {
  GENERAL_WIDGETS,
  HEATING_WIDGETS,
  ioBoardWidgets,
  refrigerationWidgets,
  withSadpReset,
} from './default-widgets';
import { LayoutPage } from './LayoutPage';
import { LiveTopCard } from './TopCard';
import { ALWAYS_TOPICS, MONITORING_TABS, tabTopics, type MonitoringTab } from './topic-plan';
import { useMonitoringSubscriptions } from './useMonitoringSubscriptions';
import { renderMonitoringWidget, type RenderContext } from './widget-renderer';
import './monitoring.css';

// The live view of one unit: the summary card, the tabs, and the selected tab's grid.
// The page itself follows only what shapes it (the unit's circuits, the tab's topics,
// the dewpoint reset); the values are followed by the widgets and cells that show them.

function findDevice(groups: readonly GroupRecord[], groupId: string, deviceId: string) {
  const group =
    groupId === 'otg' ? groups.find((g) => g.name === OTG_GROUP_NAME) : groups.find((g) => g.id === groupId);
  const device = group?.devices.find((d) => d.id === deviceId);
  const all = groups.flatMap((g) => g.devices);
  return { device, index: Math.max(0, all.map((d) => d.id).lastIndexOf(deviceId)) };
}

const NO_TOPICS: readonly string[] = [];
const splitList = (joined: string) => (joined ? joined.split('\n') : []);

function usePageStatusKey() {
  const [focus, setFocus] = useState<StatusKeyFocus | null>(null);
  useEffect(() => {
    const on = (e: Event) => setFocus((e as CustomEvent<StatusKeyFocus>).detail);
    window.addEventListener(STATUS_KEY_FOCUS_EVENT, on);
    return () => window.removeEventListener(STATUS_KEY_FOCUS_EVENT, on);
  }, []);
  return focus;
}

function useTheme() {
  const [theme, setTheme] = useState(() => document.documentElement.getAttribute('data-theme') ?? 'light');
  useEffect(() => {
    const observer = new MutationObserver(() =>
      setTheme(document.documentElement.getAttribute('data-theme') ?? 'light'),
    );
    observer.observe(document.documentElement, { attributes: true, attributeFilter: ['data-theme'] });
    return () => observer.disconnect();
  }, []);
  return theme;
}

/** Topics a widget asked for beyond the tab's own set (an envelope moved to another circuit). */
function useExtraTopics(tab: MonitoringTab) {
  const [extra, setExtra] = useState<string[]>([]);
  useEffect(() => setExtra([]), [tab]);
  const request = useCallback(
    (topics: string[]) =>
      setExtra((current) => {
        const missing = topics.filter((t) => !current.includes(t));
        return missing.length ? [...current, ...missing] : current;
      }),
    [],
  );
  return { extra, request };
}

export function MonitoringPage({
  groupId,
  deviceId,
  groups,
}: {
  groupId: string;
  deviceId: string;
  groups: readonly GroupRecord[];
}) {
  const [tab, setTab] = useState<MonitoringTab>('General');
  const [addOpen, setAddOpen] = useState(false);
  const [transferOpen, setTransferOpen] = useState(false);
  const { device, index } = findDevice(groups, groupId, deviceId);
  const { getUnitSymbolForDevice } = useMqttContext();
  const { preferences } = useUserPreferences();
  const toasts = useToastContext();
  const popouts = usePopouts();
  const capture = useGraphCaptureStore();
  const source = useDeviceSource(deviceId);
  const focus = usePageStatusKey();
  const theme = useTheme();
  const { fullPointInfo, hasKx5rn } = useIOBoardData(deviceId);
  const { extra, request: requestTopics } = useExtraTopics(tab);

  const presetText = JSON.stringify(device?.monitoring_preset ?? null);
  const customWidgets = useMemo(() => {
    const { widgets } = readMonitoringPreset(JSON.parse(presetText));
    return widgets.some((w) => w.type === 'psychChart')
      ? widgets
      : [...widgets, ...legacyPsychCharts(deviceId)];
  }, [presetText, deviceId]);
  const circuitsKey = useDeviceSelector(deviceId, (fields) => refrigerationCircuits(fields).join(','));
  const refrigeration = useMemo(
    () => refrigerationWidgets(circuitsKey ? circuitsKey.split(',') : []),
    [circuitsKey],
  );
  const tabWidgets = useMemo(
    () => ({ refrigeration, custom: customWidgets }),
    [refrigeration, customWidgets],
  );

  // The tab's topics as one text, so that the lists keep their identity while it stays.
  const tabKey = useDeviceSelector(deviceId, (fields) =>
    [...new Set([...tabTopics(tab, tabWidgets, fields), ...extra])].join('\n'),
  );
  const shownTopics = useMemo(() => (tabKey ? splitList(tabKey) : NO_TOPICS), [tabKey]);
  const topics = useMemo(() => [...new Set([...ALWAYS_TOPICS, ...shownTopics])], [shownTopics]);
  useMonitoringSubscriptions(deviceId, topics);

  useEffect(() => {
    if (!popouts) return;
    popouts.manager.setToastCallback((message, kind) => {
      if (kind === 'success') console.info(`[Toast] Success: ${message}`);
      else toasts.showError(message);
    });
    return () => popouts.manager.setToastCallback(null);
  }, [popouts, toasts]);

  // Graphs on the page have their points captured while the unit is selected.
  const graphWidgets = tab === 'Custom' ? customWidgets.filter((w) => w.type === 'graph') : [];
  const graphTitles = [...new Set(graphWidgets.flatMap((w) => w.topic_titles ?? []))].join('\n');
  useEffect(() => {
    const points = pointsForTitles(graphTitles ? graphTitles.split('\n') : []);
    if (points.length === 0) return;
    capture.registerCaptureTopics(
      deviceId,
      points.map((p) => ({ title: p.title, topic: p.topic, topicJsonKey: p.topicJsonKey })),
    );
  }, [deviceId, graphTitles, capture]);

  const unitSymbol = getUnitSymbolForDevice(deviceId);
  const use24h = preferences.timeFormat === '24';
  const ctx: RenderContext = useMemo(
    () => ({
      device,
      deviceIndex: index,
      deviceId,
      values: source,
      topics: shownTopics,
      unitSymbol,
      use24h,
      fullPointInfo,
      hasKx5rn,
      theme,
    }),
    [device, index, deviceId, source, shownTopics, unitSymbol, use24h, fullPointInfo, hasKx5rn, theme],
  );
  const sadpReset = useDeviceSelector(deviceId, isSadpResetActive);
  const generalWidget = useCallback(
    (w: WidgetDescriptor, update: (next: WidgetDescriptor) => void) =>
      renderMonitoringWidget(w.rows && sadpReset ? { ...w, rows: withSadpReset(w.rows) } : w, ctx, {
        update,
      }),
    [sadpReset, ctx],
  );
  const fixed = (w: WidgetDescriptor) => renderMonitoringWidget(w, ctx, { onSubscribeTopics: requestTopics });
  const boardDefaults = useMemo(
    () => (fullPointInfo ? ioBoardWidgets(fullPointInfo, hasKx5rn) : []),
    [fullPointInfo, hasKx5rn],
  );
  const unitCount = groups.reduce((n, g) => n + g.devices.length, 0);

  return (
    <section className="monitoring-page" aria-label="Monitoring">
      <LiveTopCard source={source} unitSymbol={unitSymbol} />
      <hr className="monitoring-separator" />
      <div className="monitoring-tabs">
        <div role="tablist" aria-label="Monitoring tabs" className="monitoring-tab-list">
          {MONITORING_TABS.map((name) => (
            <button
              key={name}
              type="button"
              role="tab"
              aria-selected={tab === name}
              className={`monitoring-tab-btn${tab === name ? ' selected' : ''}`}
              onClick={() => setTab(name)}
            >
              {name}
            </button>
          ))}
        </div>
        {(tab === 'General' || tab === 'Custom') && (
          <div className="monitoring-tab-actions">
            <GraphStatusKey
              triggerId={PAGE_STATUS_KEY_TRIGGER}
              focusRequest={focus}
              onSelectedCodeChange={announceStatusKeyCode}
            />
            {tab === 'Custom' && (
              <>
                <button
                  type="button"
                  className="monitoring-action"
                  disabled={unitCount <= 1}
                  onClick={() => setTransferOpen(true)}
                >
                  Transfer Widgets
                </button>
                <button type="button" className="monitoring-action primary" onClick={() => setAddOpen(true)}>
                  + Add Widget
                </button>
              </>
            )}
          </div>
        )}
      </div>
      <div className="monitoring-tab-page" role="tabpanel" aria-label={tab}>
        {tab === 'General' && (
          <LayoutPage
            deviceId={deviceId}
            kind="general"
            defaults={GENERAL_WIDGETS}
            renderWidget={generalWidget}
            empty={['No general widgets added yet', 'Add widgets to the General page to get started.']}
          />
        )}
        {tab === 'Heating' && (
          <LayoutPage
            deviceId={deviceId}
            kind="heating"
            defaults={HEATING_WIDGETS}
            renderWidget={fixed}
            empty={[
              'No heating table widgets added yet',
              'Add table widgets to the Heating page to get started.',
            ]}
          />
        )}
        {tab === 'Refrigeration' && (
          <LayoutPage
            deviceId={deviceId}
            kind="refrigeration"
            defaults={refrigeration}
            renderWidget={fixed}
            empty={[
              'No cooling table widgets added yet',
              'Add table widgets to the Cooling page to get started.',
            ]}
          />
        )}
        {tab === 'I/O Boards' &&
          (fullPointInfo ? (
            <LayoutPage
              deviceId={deviceId}
              kind="ioboards"
              defaults={boardDefaults}
              renderWidget={fixed}
              breakpoints={IO_BOARD_BREAKPOINTS}
              cols={IO_BOARD_COLS}
              empty={['No I/O boards configured', 'No I/O board data found for this device.']}
            />
          ) : (
            <h3 className="monitoring-loading font-18-semibold">Loading I/O Board Configuration...</h3>
          ))}
        {tab === 'Custom' && (
          <MonitoringCustomPage
            deviceId={deviceId}
            device={device}
            groups={groups}
            ctx={ctx}
            addOpen={addOpen}
            setAddOpen={setAddOpen}
            transferOpen={transferOpen}
            setTransferOpen={setTransferOpen}
          />
        )}
      </div>
    </section>
  );
}
