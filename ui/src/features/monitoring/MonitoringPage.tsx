import { useCallback, useEffect, useMemo, useState } from 'react';
import { GraphStatusKey, type StatusKeyFocus } from '../../components/widgets/GraphStatusKey';
import {
  announceStatusKeyCode,
  PAGE_STATUS_KEY_TRIGGER,
  STATUS_KEY_FOCUS_EVENT,
} from '../../components/widgets/graph/status-key-events';
import { WidgetGrid } from '../../components/widgets/WidgetGrid';
import { useToastContext } from '../../components/toasts/ToastProvider';
import { isSadpResetActive } from '../../lib/catalogue';
import { useMqttContext } from '../../lib/connection/MqttProvider';
import { useGraphDataCache } from '../../lib/graph-capture/GraphDataCacheProvider';
import { OTG_GROUP_NAME, type GroupRecord } from '../../lib/groups/records';
import { useDeviceTopics } from '../../lib/live/DeviceTopicCacheProvider';
import { IO_BOARD_COLS, IO_BOARD_BREAKPOINTS } from '../../lib/monitoring/grid-placement';
import { pointsForTitles } from '../../lib/monitoring/topic-sets';
import type { SeriesMap } from '../../lib/monitoring/graph-data';
import type { WidgetDescriptor } from '../../lib/monitoring/widgets';
import { usePopouts } from '../../lib/popout/PopoutProvider';
import { useUserPreferences } from '../../lib/preferences/UserPreferencesProvider';
import {
  GENERAL_WIDGETS,
  HEATING_WIDGETS,
  IO_BOARD_INFO_TOPIC,
  ioBoardWidgets,
  REFRIGERATION_TABLE,
  withSadpReset,
} from './default-widgets';
import { legacyPsychCharts, presetWidgets } from './custom-widgets';
import { LayoutPage } from './LayoutPage';
import { ALWAYS_TOPICS, MONITORING_TABS, pageTopics, tabTopics, type MonitoringTab } from './topic-plan';
import { useMonitoringSubscriptions } from './useMonitoringSubscriptions';
import { canonicalTitles, renderMonitoringWidget, type RenderContext } from './widget-renderer';
import './monitoring.css';

// The live view of one unit: the summary strip, the tabs, and the selected tab's grid.

const REFRIGERATION_DEFAULTS = [REFRIGERATION_TABLE];

function findDevice(groups: readonly GroupRecord[], groupId: string, deviceId: string) {
  const group =
    groupId === 'otg' ? groups.find((g) => g.name === OTG_GROUP_NAME) : groups.find((g) => g.id === groupId);
  const device = group?.devices.find((d) => d.id === deviceId);
  const all = groups.flatMap((g) => g.devices);
  return { device, index: Math.max(0, all.map((d) => d.id).lastIndexOf(deviceId)) };
}

function slice(fields: Readonly<Record<string, string>>, topics: readonly string[]) {
  const out: Record<string, string> = {};
  for (const t of topics) if (fields[t] !== undefined) out[t] = fields[t];
  return out;
}

function usePageStatusKey() {
  const [focus, setFocus] = useState<StatusKeyFocus | null>(null);
  useEffect(() => {
    const on = (e: Event) => setFocus((e as CustomEvent<StatusKeyFocus>).detail);
    window.addEventListener(STATUS_KEY_FOCUS_EVENT, on);
    return () => window.removeEventListener(STATUS_KEY_FOCUS_EVENT, on);
  }, []);
  return focus;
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
  const { device, index } = findDevice(groups, groupId, deviceId);
  const { getUnitSymbolForDevice } = useMqttContext();
  const { preferences } = useUserPreferences();
  const toasts = useToastContext();
  const popouts = usePopouts();
  const capture = useGraphDataCache();
  const fields = useDeviceTopics(deviceId);
  const focus = usePageStatusKey();

  const custom = useMemo(() => {
    const { widgets, order } = presetWidgets(device?.monitoring_preset);
    const withLegacy = widgets.some((w) => w.type === 'psychChart')
      ? widgets
      : [...widgets, ...legacyPsychCharts(deviceId)];
    return { widgets: withLegacy, order };
  }, [device?.monitoring_preset, deviceId]);

  const topics = useMemo(() => pageTopics(tab, custom.widgets), [tab, custom.widgets]);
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
  const graphWidgets = tab === 'Custom' ? custom.widgets.filter((w) => w.type === 'graph') : [];
  const graphTitles = [...new Set(graphWidgets.flatMap((w) => w.topic_titles ?? []))].join('\n');
  const { registerCaptureTopics } = capture;
  useEffect(() => {
    const points = pointsForTitles(graphTitles ? graphTitles.split('\n') : []);
    if (points.length === 0) return;
    registerCaptureTopics(
      deviceId,
      points.map((p) => ({ title: p.title, topic: p.topic, topicJsonKey: p.topicJsonKey })),
    );
  }, [deviceId, graphTitles, registerCaptureTopics]);

  const values = useMemo(() => slice(fields, tabTopics(tab, custom.widgets)), [fields, tab, custom.widgets]);
  // One series map per graph and capture change, so graphs redo their merge only then.
  const seriesFor = useMemo(() => {
    void capture.version;
    const all = capture.getAllForDevice(deviceId);
    const made = new Map<string, SeriesMap>();
    return (titles: readonly string[]) => {
      const key = titles.join('\n');
      let series = made.get(key);
      if (!series) {
        series = Object.fromEntries(canonicalTitles(titles).flatMap((t) => (all[t] ? [[t, all[t]]] : [])));
        made.set(key, series);
      }
      return series;
    };
  }, [capture, deviceId]);
  const ctx: RenderContext = {
    device,
    deviceIndex: index,
    values,
    unitSymbol: getUnitSymbolForDevice(deviceId),
    use24h: preferences.timeFormat === '24',
    seriesFor,
  };
  const sadpReset = isSadpResetActive(fields);
  const generalWidget = useCallback(
    (w: WidgetDescriptor, update: (next: WidgetDescriptor) => void) =>
      renderMonitoringWidget(w.rows && sadpReset ? { ...w, rows: withSadpReset(w.rows) } : w, ctx, update),
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [sadpReset, ctx.values, ctx.unitSymbol, ctx.device, capture.version],
  );
  const plain = (w: WidgetDescriptor, update: (next: WidgetDescriptor) => void) =>
    renderMonitoringWidget(w, ctx, update);

  const fullPointInfo = useMemo(() => {
    try {
      return fields[IO_BOARD_INFO_TOPIC] ? JSON.parse(fields[IO_BOARD_INFO_TOPIC]) : null;
    } catch {
      return null;
    }
  }, [fields]);
  const boardDefaults = useMemo(
    () => (fullPointInfo ? ioBoardWidgets(fullPointInfo, false) : []),
    [fullPointInfo],
  );
  const [customOrder, setCustomOrder] = useState<string[]>(custom.order);

  return (
    <section className="monitoring-page" aria-label="Monitoring">
      <div className="monitoring-top-card" data-topics={ALWAYS_TOPICS.length} />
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
            renderWidget={plain}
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
            defaults={REFRIGERATION_DEFAULTS}
            renderWidget={plain}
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
              renderWidget={plain}
              breakpoints={IO_BOARD_BREAKPOINTS}
              cols={IO_BOARD_COLS}
              empty={['No I/O boards configured', 'No I/O board data found for this device.']}
            />
          ) : (
            <h3 className="monitoring-loading font-18-semibold">Loading I/O Board Configuration...</h3>
          ))}
        {tab === 'Custom' && (
          <WidgetGrid
            widgets={custom.widgets}
            widgetOrder={customOrder}
            setWidgetOrder={setCustomOrder}
            renderWidget={(w) => renderMonitoringWidget(w, ctx, () => {})}
          />
        )}
      </div>
    </section>
  );
}
