// @vitest-environment jsdom
import './support/jsdom-shims';
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { FakeShell, popupCommands } from './support/native-shell';
import { act, h, render } from './support/render';

// Every road a temperature takes to the screen or into a store, with the user's unit
// either way and with an absolute temperature and a temperature difference: 212 °F reads
// 100 °C, a superheat of 18 °F reads 10 °C (not -7.78), and each road turns back what it
// shows into the unit's Fahrenheit.

const shell = new FakeShell();
beforeAll(() => shell.install());

const { findPointByTitle } = await import('../src/lib/catalogue');
const { buildBatchFields, TopicCacheStore } = await import('../src/lib/live');
const { parseBatch } = await import('../src/lib/live/parse-batch');
const { seriesInUserUnit, columnsInUserUnit } = await import('../src/lib/monitoring/graph-data');
const { buildFaultIntervals } = await import('../src/lib/monitoring/fault-intervals');
const { Series } = await import('../src/lib/samples');
const { GraphCaptureStore } = await import('../src/lib/graph-capture/graph-capture-store');
const { temperaturePoints } = await import('../src/features/trend/data-points');
const { pointDisplay } = await import('../src/lib/monitoring/dashboard-values');
const { displayLimit, displayValue, writtenValue } = await import('../src/lib/config/setpoint-values');
const { PopupEntry } = await import('../src/features/popout/PopupEntry');
const { UserPreferencesProvider } = await import('../src/lib/preferences/UserPreferencesProvider');
const { PREFERENCES_KEY } = await import('../src/lib/preferences/preferences');

const KINDS = {
  absolute: { title: 'Space Temp', topic: 'sts/i/space/temp', unit: 212, celsius: 100 },
  difference: {
    title: 'Suction Superheat Ckt A',
    topic: 'sts/i/circuitA/s/superHeat',
    unit: 18,
    celsius: 10,
  },
} as const;
type Kind = (typeof KINDS)[keyof typeof KINDS];

const batch = (topic: string, value: number, revision = 1) => ({
  critical: [],
  batches: [
    {
      deviceId: 'd1',
      updates: [{ topic, payload: JSON.stringify({ value, sc: 0 }), revision, source: 'mqtt', live: true }],
    },
  ],
});

/** What the main page's topic cache shows for the unit's value. */
const shownOnPage = (kind: Kind, celsius: boolean) =>
  buildBatchFields(parseBatch(batch(kind.topic, kind.unit)), celsius).deviceData.get(`d1/${kind.topic}`)!;

// Each road: from the unit's value to what it shows (or stores), for one kind and unit.
const ROADS: Record<string, (kind: Kind, celsius: boolean) => number | string> = {
  'live batch': (kind, celsius) => Number(shownOnPage(kind, celsius)),
  'preference change': (kind, celsius) => {
    const cache = new TopicCacheStore();
    cache.updateTopicBatches(new Map([['d1', { [kind.topic]: shownOnPage(kind, !celsius) }]]));
    cache.storeRawValues({ [`d1/${kind.topic}`]: kind.unit });
    cache.applyDisplayUnit(celsius);
    return Number(cache.getTopicField('d1', kind.topic));
  },
  'dashboard and table rows': (kind, celsius) => {
    const shown = pointDisplay(
      findPointByTitle(kind.title),
      { [kind.topic]: shownOnPage(kind, celsius) },
      celsius ? '°C' : '°F',
    );
    return `${shown.text} ${shown.unit}`;
  },
  'live graph series': (kind, celsius) => {
    const series = seriesInUserUnit(findPointByTitle(kind.title), celsius);
    return `${series.toDisplay(kind.unit)} ${series.unit}`;
  },
  'graph fault traces': (kind, celsius) => {
    const { toDisplay } = seriesInUserUnit(findPointByTitle(kind.title), celsius);
    const [run] = buildFaultIntervals(
      Series.of([
        { timestamp: 0, value: kind.unit },
        { timestamp: 1, value: null, statusCode: '-6', invalidValue: kind.unit },
      ]),
      toDisplay,
    );
    return run.heldValue!;
  },
  'historical graph': (kind, celsius) => {
    const { temperature, difference } = temperaturePoints([kind.title], { [kind.title]: kind.topic });
    return columnsInUserUnit(new Set(temperature), new Set(difference), celsius)(kind.title, kind.unit);
  },
  // The capture keeps the unit's Fahrenheit whatever the page shows.
  'graph capture': (kind, celsius) => {
    const shown = shownOnPage(kind, celsius);
    const store = new GraphCaptureStore({
      subscribe: () => {},
      unsubscribe: () => {},
      field: (_d, _t, f) => (f === 'sc' ? '0' : shown),
      sampleVersion: () => 1,
      watchSamples: () => () => {},
      isConnected: () => true,
      isCelsius: () => celsius,
      now: () => 0,
    });
    store.setSelectedDevice('d1');
    store.registerCaptureTopics('d1', [{ title: kind.title, topic: kind.topic }]);
    store.capture();
    return store.getSeries('d1', kind.title).at(0)!.value!;
  },
  // The setpoint's limits convert by the setpoint's own rule, as its value does.
  'setpoint page': (kind, celsius) => {
    const sp = { unit: '°F', payload1: 'float' as const, simpleConversion: kind === KINDS.difference };
    const shown = displayValue(sp, String(kind.unit), celsius ? 'C' : 'F')!;
    const limit = displayLimit(sp, kind.unit, celsius ? 'C' : 'F');
    return `${shown} (limit ${limit}) → ${writtenValue(sp, shown, celsius ? 'C' : 'F')}`;
  },
};

const EXPECTED: Record<string, (kind: Kind, celsius: boolean) => number | string> = {
  'live batch': (k, c) => (c ? k.celsius : k.unit),
  'preference change': (k, c) => (c ? k.celsius : k.unit),
  'dashboard and table rows': (k, c) => `${(c ? k.celsius : k.unit).toFixed(1)} ${c ? '°C' : '°F'}`,
  'live graph series': (k, c) => `${c ? k.celsius : k.unit} ${c ? '°C' : '°F'}`,
  'graph fault traces': (k, c) => (c ? k.celsius : k.unit),
  'historical graph': (k, c) => (c ? k.celsius : k.unit),
  'graph capture': (k) => k.unit,
  'setpoint page': (k, c) => `${c ? k.celsius : k.unit} (limit ${c ? k.celsius : k.unit}) → ${k.unit}`,
};

const CASES = Object.keys(ROADS).flatMap((road) =>
  (['absolute', 'difference'] as const).flatMap((kind) =>
    [false, true].map((celsius) => [road, kind, celsius ? '°C' : '°F', celsius] as const),
  ),
);

describe('temperatures on every road', () => {
  it.each(CASES)('%s: %s temperature in %s', (road, kind, _unit, celsius) => {
    expect(ROADS[road](KINDS[kind], celsius)).toEqual(EXPECTED[road](KINDS[kind], celsius));
  });
});

describe('temperatures in a pop-out', () => {
  beforeEach(() => void vi.spyOn(console, 'info').mockImplementation(() => {}));
  afterEach(() => {
    vi.restoreAllMocks();
    localStorage.clear();
    document.body.replaceChildren();
  });

  it.each(
    (['absolute', 'difference'] as const).flatMap((kind) =>
      [false, true].map((celsius) => [kind, celsius ? '°C' : '°F', celsius] as const),
    ),
  )(
    'a dashboard pop-out shows the %s temperature in %s, handed over and live',
    async (kind, symbol, celsius) => {
      const k = KINDS[kind];
      shell.commands = popupCommands();
      localStorage.setItem(PREFERENCES_KEY, JSON.stringify({ temperatureUnit: celsius ? 'C' : 'F' }));
      // The main page hands its values over in the user's unit and says which.
      localStorage.setItem(
        'popup-dashboard-w1-d1',
        JSON.stringify({
          title: 'Temps',
          topic_titles: [k.title],
          deviceId: 'd1',
          initialTopicValues: { [k.topic]: shownOnPage(k, celsius) },
          unitSymbol: symbol,
        }),
      );
      window.history.replaceState(null, '', '/popup.html?widgetId=w1&type=dashboard&deviceId=d1&theme=dark');
      const view = render(h(UserPreferencesProvider, null, h(PopupEntry, { titleBar: null })));
      await act(async () => void (await new Promise((r) => setTimeout(r, 0))));
      const cell = () => document.querySelector(`.dashboard-value[data-topic="${k.topic}"]`)?.textContent;
      const expected = (unitValue: number) =>
        `${(celsius ? (kind === 'absolute' ? ((unitValue - 32) * 5) / 9 : (unitValue * 5) / 9) : unitValue).toFixed(1)}${symbol}`;
      expect(cell()?.replace(/\s/g, '')).toBe(expected(k.unit));
      // The unit's own value, in Fahrenheit, arrives live.
      await act(async () => shell.emit('device_data_batch', batch(k.topic, k.unit + 9, 2)));
      expect(cell()?.replace(/\s/g, '')).toBe(expected(k.unit + 9));
      view.unmount();
    },
  );
});
