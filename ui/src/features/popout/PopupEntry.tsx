import { useEffect, useMemo, useRef, useState, useSyncExternalStore, type ReactNode } from 'react';
import { DashboardWidget } from '../../components/widgets/DashboardWidget';
import { EnvelopeWidget } from '../../components/widgets/envelope/EnvelopeWidget';
import { GraphWidget } from '../../components/widgets/graph/GraphWidget';
import { IOBoardWidget } from '../../components/widgets/io-board/IOBoardWidget';
import { PsychChartWidget } from '../../components/widgets/psych-chart/PsychChartWidget';
import { TableWidget } from '../../components/widgets/table/TableWidget';
import { WidgetHeader } from '../../components/widgets/WidgetHeader';
import { currentWindowLabel, emit, invoke, listen, readPayload } from '../../lib/bridge';
import { readGroups, type GroupRecord } from '../../lib/groups/records';
import { temperatureSymbol, temperatureTexts } from '../../lib/live';
import { useDisplayClock } from '../../lib/live/display-clock';
import { inDisplayUnit, TopicValueStore } from '../../lib/live/topic-values';
import { useUserPreferences } from '../../lib/preferences/UserPreferencesProvider';
import { unitDisplayName } from '../../lib/devices/metadata';
import { dischargeTopic, envelopeTopic, suctionTopic } from '../../lib/monitoring/envelope';
import type { YRange } from '../../lib/monitoring/graph-scale';
import {
  boardConfigFor,
  FULL_POINT_INFO_TOPIC,
  parseBoardPointInfo,
  type BoardConfig,
  type BoardPointInfo,
} from '../../lib/monitoring/io-board';
import type { DashboardRow } from '../../lib/monitoring/widgets';
import { popoutLabel } from '../../lib/popout/popout-names';
import { POPUP_READY_EVENT, INIT_SESSION_EVENT } from '../../lib/popout/popout-launcher';
import { PopupLive, type ShownValues } from '../../lib/popout/popup-live';
import { SeriesStore } from '../../lib/samples';
import { popupRunTopics } from '../../lib/popout/popup-topics';
import { HistoricalPopup } from './HistoricalPopup';
import { loadRecord, readAddress, seriesFromSession, writeRecord, type PopupRecord } from './popup-record';
import './popout.css';

// The pop-out page: one widget of one unit, fed from its stored record, the main page's
// hand-over and its own subscriptions.

const TAG = '[PopupEntry]';
const READY_REPEAT_MS = 500;
const READY_REPEATS = 10;
const TRIM_MS = 300_000;

/** A record's handed-over values, back in the unit's own Fahrenheit. */
function unitValues(record: PopupRecord | null | undefined): ShownValues {
  const values = (asObject(record?.initialTopicValues) as ShownValues | null) ?? {};
  return temperatureTexts(values, record?.unitSymbol === '°C', true);
}

const noSubscription = () => () => {};

const asList = (v: unknown) => (Array.isArray(v) ? v.filter((x): x is string => typeof x === 'string') : []);
const asObject = (v: unknown) =>
  typeof v === 'object' && v !== null && !Array.isArray(v) ? (v as Record<string, unknown>) : null;

function useGroupsOnce(): GroupRecord[] {
  const [groups, setGroups] = useState<GroupRecord[]>([]);
  useEffect(() => {
    invoke('get_groups').then(
      (answer) => setGroups(readGroups(answer)),
      (error: unknown) => console.error(`${TAG} Failed to load groups:`, error),
    );
  }, []);
  return groups;
}

export function PopupEntry({ titleBar }: { titleBar: ReactNode }) {
  const address = useMemo(() => readAddress(window.location.search), []);
  const { widgetId, type } = address;
  const initial = useMemo(() => loadRecord(address), [address]);
  const [config, setConfig] = useState<PopupRecord>(() => initial?.record ?? {});
  const deviceId = address.deviceId ?? (typeof config.deviceId === 'string' ? config.deviceId : null);
  const [titles, setTitles] = useState<string[]>(() => {
    const stored = asList(initial?.record.topic_titles);
    const session = asObject(initial?.record.sessionData);
    if (type === 'graph' && stored.length === 0 && session) {
      console.warn(
        `${TAG} topic_titles missing/empty; recovered from sessionData keys:`,
        Object.keys(session),
      );
      return Object.keys(session);
    }
    return stored;
  });
  const { preferences } = useUserPreferences();
  const celsius = preferences.temperatureUnit === 'C';
  // Values are kept as the unit sends them (temperatures in Fahrenheit) and shown in the
  // user's unit; handed-over values come in the unit their record names. They live in a
  // store: a dashboard's rows follow their own values, and only widgets that compute
  // from all of them re-render this page for a new value.
  const clock = useDisplayClock();
  const [store] = useState(() => {
    const made = new TopicValueStore();
    made.replace(unitValues(initial?.record));
    return made;
  });
  const followsValues = type !== 'graph' && type !== 'dashboard';
  const values = useSyncExternalStore(followsValues ? store.subscribeAll : noSubscription, store.getSnapshot);
  // A graph's series live in a store the graph follows itself: a new sample draws the
  // graph, not this page.
  const [series] = useState(
    () => new SeriesStore(type === 'graph' ? seriesFromSession(titles, initial?.record.sessionData) : {}),
  );
  const [envelopeData, setEnvelopeData] = useState<unknown>(() => initial?.record.envelopeTopicData);
  const live = useRef<PopupLive | null>(null);
  const applied = useRef({ config: false, series: false, envelope: false, psych: false });
  const groups = useGroupsOnce();

  // The main page's hand-over, asked for until it arrives.
  useEffect(() => {
    if (!widgetId || !type) return;
    let timer: ReturnType<typeof setInterval> | null = null;
    let off: (() => void) | null = null;
    let gone = false;
    const stopReady = () => {
      if (timer) clearInterval(timer);
      timer = null;
    };
    listen(INIT_SESSION_EVENT, (event) => {
      const p = asObject(readPayload(event.payload));
      if (!p || p.widgetId !== widgetId) return;
      const handed = asObject(p.config);
      if (handed && !applied.current.config) {
        applied.current.config = true;
        stopReady();
        setConfig((c) => ({ ...c, ...handed }));
        const list = asList(handed.topic_titles);
        if (list.length) setTitles(list);
        if (asObject(handed.initialTopicValues)) {
          store.replace({ ...unitValues(handed), ...store.getSnapshot() });
        }
        writeRecord(address, (handed.deviceId as string | undefined) ?? address.deviceId, handed);
      }
      const session = asObject(p.sessionData);
      if (type === 'envelope' && session?.envelopeTopicData && !applied.current.envelope) {
        applied.current.envelope = true;
        stopReady();
        writeRecord(address, null, { envelopeTopicData: session.envelopeTopicData });
        setEnvelopeData(session.envelopeTopicData);
      }
      if (
        type === 'psychChart' &&
        session &&
        ('tempValue' in session || 'humidityValue' in session) &&
        !applied.current.psych
      ) {
        applied.current.psych = true;
        stopReady();
        const handedValues: PopupRecord = {};
        if (session.tempValue !== undefined) handedValues.tempValue = session.tempValue;
        if (session.humidityValue !== undefined) handedValues.humidityValue = session.humidityValue;
        writeRecord(address, null, handedValues);
      }
      if (type === 'graph' && asObject(p.sessionData) && !applied.current.series) {
        applied.current.series = true;
        stopReady();
        writeRecord(address, deviceId, { sessionData: p.sessionData });
        const list = asList(handed?.topic_titles);
        series.set({
          ...seriesFromSession(list.length ? list : Object.keys(p.sessionData as object), p.sessionData),
          ...series.read(),
        });
      }
    }).then(
      (unlisten) => {
        if (gone) return unlisten();
        off = unlisten;
        const label = currentWindowLabel();
        const send = () =>
          emit(POPUP_READY_EVENT, { widgetId, type, label: label ?? undefined }).catch(() => {});
        void send();
        let repeats = 0;
        timer = setInterval(() => {
          if (++repeats >= READY_REPEATS) stopReady();
          void send();
        }, READY_REPEAT_MS);
      },
      (error: unknown) => console.error(`${TAG} Failed to listen for the hand-over:`, error),
    );
    return () => {
      gone = true;
      stopReady();
      off?.();
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [widgetId, type]);

  // The board of an I/O board pop-out: the one handed over, else the unit's published layout.
  const liveBoards = values[FULL_POINT_INFO_TOPIC];
  const fullPointInfo = useMemo<BoardPointInfo | null>(
    () => parseBoardPointInfo(liveBoards) ?? (asObject(config.fullPointInfo) as BoardPointInfo | null),
    [liveBoards, config.fullPointInfo],
  );
  const boardType = typeof config.boardType === 'string' ? config.boardType : 'powerComm';
  const boardNumber = typeof config.boardNumber === 'string' ? config.boardNumber : '1';
  const boardConfig = useMemo<BoardConfig>(
    () =>
      (asObject(config.boardConfig) as BoardConfig | null) ??
      boardConfigFor(fullPointInfo, boardType, boardNumber),
    [config.boardConfig, fullPointInfo, boardType, boardNumber],
  );
  const circuit = typeof config.circuit === 'string' ? config.circuit : undefined;

  // Live envelope definitions and psychrometric values are kept in the record for a reload.
  const liveEnvelope = type === 'envelope' && circuit ? values[envelopeTopic(circuit)] : undefined;
  useEffect(() => {
    if (liveEnvelope === undefined) return;
    setEnvelopeData(liveEnvelope);
    writeRecord(address, null, { envelopeTopicData: liveEnvelope });
  }, [liveEnvelope, address]);
  const psychValues =
    type === 'psychChart'
      ? [values['sts/i/space/temp'], values['sts/i/space/humidity']]
      : [undefined, undefined];
  useEffect(() => {
    const [tempValue, humidityValue] = psychValues;
    if (tempValue === undefined && humidityValue === undefined) return;
    writeRecord(address, null, {
      ...(tempValue !== undefined && { tempValue }),
      ...(humidityValue !== undefined && { humidityValue }),
    });
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [psychValues[0], psychValues[1], address]);

  // Subscriptions under the pop-out's own owner name, and the live events.
  const registered = useRef(new Set<string>());
  const titlesKey = titles.join('\n');
  const runTopics = popupRunTopics(type, { ...config, boardConfig }, titles, values);
  const runKey = runTopics.join('\n');
  useEffect(() => {
    if (!widgetId || !type || type === 'historical-graph') return;
    if (!deviceId) {
      console.warn(`${TAG} Cannot subscribe: missing deviceId`);
      return;
    }
    const topics = runTopics;
    if (topics.length === 0) {
      console.warn(`${TAG} No topics to subscribe for widget type: ${type}`);
      return;
    }
    const owner = popoutLabel(type, widgetId, deviceId);
    topics.forEach((t) => registered.current.add(t));
    const subscribe = () => {
      invoke('register_popup_owner', { owner, deviceId, topics: [...registered.current] }).catch(
        (error: unknown) => console.error(`${TAG} Failed to register popup owner:`, error),
      );
      invoke('subscribe_device_topics', { deviceId, topics, owner }).catch((error: unknown) =>
        console.error(`${TAG} Failed to subscribe to topics:`, error),
      );
    };
    subscribe();
    const state = (live.current ??= new PopupLive(deviceId, type, titles));
    state.setTitles(titles);
    state.resetRevisions();
    state.values = store.getSnapshot();
    state.series = series.read();
    // Only what changed is handed to the page: a graph shows its series alone, so new
    // values that change none of them draw nothing.
    // It is handed over on the display clock, as the main page draws its values.
    const published = { values: state.values, series: state.series };
    let gone = false;
    const handOver = () => {
      if (gone) return;
      if (type !== 'graph' && state.values !== published.values)
        store.replace((published.values = state.values));
      if (state.series !== published.series) series.set((published.series = state.series));
    };
    const publish = () => clock.request(handOver);
    const started = Date.now();
    const offs: (() => void)[] = [];
    const keep = (off: () => void) => (gone ? off() : offs.push(off));
    listen('device_data_batch', (e) => {
      try {
        if (state.applyBatch(e.payload)) publish();
      } catch (error) {
        console.error(`${TAG} device_data_batch listener error:`, error);
      }
    }).then(
      (off) => {
        console.info(
          `${TAG} ✓ device_data_batch listener registered (${Date.now() - started}ms) for ${owner}`,
        );
        keep(off);
      },
      (error: unknown) =>
        console.error(`${TAG} ✗ Failed to register device_data_batch listener for ${owner}:`, error),
    );
    listen('device_topics_released', (e) => state.applyRelease(e.payload) && publish()).then(
      keep,
      (error: unknown) => console.error(`${TAG} Failed to register release listener:`, error),
    );
    // A disconnect of the unit may drop every holder of its topics (the USB unit's cable
    // pulled, a disconnect from the main page): once it connects again, they are held anew.
    let lost = false;
    listen('device_disconnected', (e) => {
      try {
        const p = readPayload<{ id?: unknown; connected?: unknown }>(e.payload);
        if (p?.id !== deviceId || p.connected !== false) return;
        lost = true;
        if (state.applyDisconnect()) publish();
      } catch (error) {
        console.error(`${TAG} Invalid disconnect event:`, error);
      }
    }).then(keep, (error: unknown) => console.error(`${TAG} Failed to register disconnect listener:`, error));
    listen('device_connected', (e) => {
      try {
        const p = readPayload<{ id?: unknown; connected?: unknown }>(e.payload);
        if (p?.id !== deviceId || p.connected === false || !lost) return;
        lost = false;
        subscribe();
      } catch (error) {
        console.error(`${TAG} Invalid connect event:`, error);
      }
    }).then(keep, (error: unknown) => console.error(`${TAG} Failed to register connect listener:`, error));
    const trim = setInterval(() => {
      state.trim();
      publish();
    }, TRIM_MS);
    return () => {
      gone = true;
      offs.forEach((off) => off());
      clearInterval(trim);
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [widgetId, type, deviceId, titlesKey, runKey]);

  useEffect(
    () => () => {
      if (!deviceId || registered.current.size === 0) return;
      const owner = popoutLabel(type, widgetId, deviceId);
      invoke('unsubscribe_device_topics', { deviceId, topics: [...registered.current], owner }).then(
        () => console.info(`${TAG} ✓ Unsubscribed ${owner}`),
        (error: unknown) => console.error(`${TAG} ✗ Unsubscribe failed for ${owner}:`, error),
      );
      registered.current.clear();
    },
    [deviceId, type, widgetId],
  );

  const shown = useMemo(
    () => (type === 'ioboard' ? values : temperatureTexts(values, celsius)),
    [values, celsius, type],
  );
  const shownSource = useMemo(() => inDisplayUnit(store, celsius), [store, celsius]);
  const unitSymbol = temperatureSymbol(celsius);
  const all = groups.flatMap((g) => g.devices);
  const device = deviceId ? all.find((d) => d.id === deviceId) : undefined;
  const position = deviceId ? all.map((d) => d.id).lastIndexOf(deviceId) : -1;
  const displayName = device ? unitDisplayName(device, position) : '';
  const title = typeof config.title === 'string' ? config.title : undefined;

  let widget: ReactNode;
  if (type === 'graph') {
    widget = (
      <GraphWidget
        widgetIndex={widgetId}
        title={title}
        topicTitles={titles}
        series={series}
        device={device ?? (deviceId ? { id: deviceId, name: '', ip_address: '' } : undefined)}
        deviceName={displayName}
        deviceIp={device?.ip_address}
        minimalHeader
        isInPopout
        customYRange={(config.customYRange as YRange | null | undefined) ?? null}
        use24h={config.is24hrFormat === true}
        unitSymbol={unitSymbol}
      />
    );
  } else if (type === 'dashboard') {
    widget = (
      <DashboardWidget
        widgetId={widgetId}
        initialTitle={title}
        initialRows={config.rows as DashboardRow[] | undefined}
        initialTopicTitles={titles}
        device={device}
        deviceIndex={Math.max(0, position)}
        topicValues={shownSource}
        unitSymbol={unitSymbol}
        minimalHeader
        isInPopout
        editable={false}
      />
    );
  } else if (type === 'envelope') {
    const envelopeValues: ShownValues = { ...shown };
    if (circuit && envelopeData !== undefined) {
      envelopeValues[envelopeTopic(circuit)] =
        typeof envelopeData === 'string' ? envelopeData : JSON.stringify(envelopeData);
    }
    widget = (
      <EnvelopeWidget
        widgetId={widgetId}
        title={title}
        circuit={circuit}
        envelopeName={typeof config.envelopeName === 'string' ? config.envelopeName : undefined}
        deviceId={deviceId ?? undefined}
        deviceName={displayName}
        deviceIp={device?.ip_address}
        topicValues={
          circuit
            ? {
                [envelopeTopic(circuit)]: envelopeValues[envelopeTopic(circuit)],
                [suctionTopic(circuit)]: shown[suctionTopic(circuit)],
                [dischargeTopic(circuit)]: shown[dischargeTopic(circuit)],
              }
            : envelopeValues
        }
        unitSymbol={unitSymbol}
        minimalHeader
        isInPopout
      />
    );
  } else if (type === 'psychChart' && device) {
    widget = (
      <PsychChartWidget
        widgetId={widgetId}
        title={title}
        topicValues={shown}
        unitSymbol={unitSymbol}
        device={device}
        deviceId={device.id}
        deviceName={displayName}
        deviceIp={device.ip_address}
        minimalHeader
        isInPopout
      />
    );
  } else if (type === 'table') {
    widget = (
      <TableWidget
        widgetId={widgetId}
        title={title}
        table={typeof config.table === 'string' ? config.table : undefined}
        topicValues={shown}
        unitSymbol={unitSymbol}
        device={device}
        deviceIndex={Math.max(0, position)}
        requireHeatPump={config.requireHeatPump === true}
        minimalHeader
        isInPopout
      />
    );
  } else if (type === 'ioboard' && device && fullPointInfo) {
    widget = (
      <IOBoardWidget
        widgetId={widgetId}
        boardType={boardType}
        boardNumber={boardNumber}
        boardConfig={boardConfig}
        device={device}
        deviceIndex={Math.max(0, position)}
        fullPointInfo={fullPointInfo}
        topicValues={values}
        minimalHeader
        isInPopout
      />
    );
  } else if (type === 'historical-graph') {
    widget = (
      <HistoricalPopup
        widgetId={widgetId}
        config={config}
        addressDeviceId={address.deviceId}
        deviceName={displayName}
      />
    );
  } else if (!type && !device) {
    widget = (
      <div className="widget-loading-overlay" role="status">
        <div className="widget-loading-spinner aurora-spinner" />
        <span className="widget-loading-text">Loading device...</span>
      </div>
    );
  } else {
    widget = <WidgetHeader title={title ?? 'Widget'} minimalHeader isInPopout />;
  }
  return (
    <div className="popup-container">
      {titleBar}
      <main className="popup-main">{widget}</main>
    </div>
  );
}
