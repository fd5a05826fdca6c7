// @vitest-environment jsdom
import { afterEach, beforeAll, describe, expect, it, vi } from 'vitest';
import './support/jsdom-shims';
import { FakeShell } from './support/native-shell';
import { act, h, render } from './support/render';
import { loadLazyModules } from './support/lazy-modules';

// The Trend Logs page in device mode against the fake back end. The device-trend
// commands answer in the forms of the command table: the trend summary
// {days, topics}, the selection import true, the device query a list of
// {column_name, data: [{timestamp_ms, value}]}.

const DEVICE = { id: 'd1', name: 'Roof', ip_address: '10.0.0.2', username: 'u', password: 'p' };
const DAY = 86_400_000;
const now = Date.now();
const summary = {
  days: [
    { date: '2025-03-01', start_epoch_ms: now - 2 * DAY, end_epoch_ms: now - DAY, bytes: 2048 },
    { date: '2025-03-02', start_epoch_ms: now - DAY, end_epoch_ms: now + DAY, bytes: 1024 },
  ],
  topics: [
    {
      topic_id: 3,
      mqtt_topic: 'sts/i/sa/temp',
      name: 'Supply Air Temp',
      records: 40,
      category: 'Air',
      unit: '°F',
    },
    { topic_id: 4, mqtt_topic: 'sts/i/space/temp', name: '', records: 12, category: 'Air', unit: '°F' },
  ],
};
// What the trend stores' set-up answers: true, or the damaged stores it set aside.
let setUpAnswer: true | string = true;
const shell = new FakeShell({
  get_groups: () => JSON.stringify({ groups: [{ id: 'g1', name: 'Plant', devices: [DEVICE] }] }),
  get_device_connection_states: () =>
    JSON.stringify([
      ['d1', true],
      ['d2', true],
    ]),
  connect_all_devices: () => null,
  set_network_tolerance_profile: () => null,
  subscribe_system_topics: () => null,
  subscribe_device_topics: () => null,
  unsubscribe_device_topics: () => null,
  refresh_device_metadata: () => null,
  close_all_widget_popouts_force: () => null,
  get_corvane_auth_role: () => 2,
  update_device_role: () => null,
  init_trend_log_db: () => setUpAnswer,
  get_trend_templates: () => [],
  get_template_device_defaults: () => ({}),
  clear_trend_data: () => true,
  clear_device_trend_data: () => true,
  get_device_trend_summary: () => summary,
  import_device_trend_selection: () => true,
  query_device_trend_data: (args) =>
    (args.request as { topics: string[] }).topics.map((name) => ({
      column_name: name,
      data: [{ timestamp_ms: now - DAY, value: 55 }],
    })),
});
beforeAll(() => {
  shell.install();
  // The grid lays widgets out only at a measured width.
  for (const key of ['offsetWidth', 'clientWidth'] as const)
    Object.defineProperty(HTMLElement.prototype, key, { configurable: true, get: () => 1200 });
});

// jsdom has no canvas: the chart library is replaced by a recorder of what it is given.
const charts: { data: unknown[][]; options: { hooks?: { draw?: ((u: unknown) => void)[] } } }[] = [];
vi.mock('uplot', () => {
  class FakePlot {
    static paths = { stepped: () => () => null };
    over = document.createElement('div');
    cursor = {};
    series: unknown[] = [];
    data: unknown[][] = [];
    options: { hooks?: { draw?: ((u: unknown) => void)[] } };
    constructor(options: FakePlot['options'], data: unknown[][], target: HTMLElement) {
      this.options = options;
      this.data = data;
      target.appendChild(document.createElement('canvas'));
      charts.push(this);
    }
    batch(fn: () => void) {
      fn();
    }
    setData(data: unknown[][]) {
      this.data = data;
    }
    setScale() {}
    setSeries() {}
    setSize() {}
    setSelect() {}
    posToVal() {
      return 0;
    }
    redraw() {}
    destroy() {}
  }
  return { default: FakePlot };
});

const { MainApp } = await import('../src/app/AppRoot');
const { PREFERENCES_KEY } = await import('../src/lib/preferences/preferences');
await loadLazyModules();

const flush = async (ms = 0) => {
  for (let n = 0; n < 20; n++) await act(async () => void (await vi.advanceTimersByTimeAsync(ms / 20)));
};
const click = (element: Element | null | undefined) => act(() => (element as HTMLElement).click());
const byText = (selector: string, text: string) =>
  [...document.querySelectorAll(selector)].find((e) => e.textContent?.includes(text));
const version = (text: string, deviceId = 'd1') =>
  shell.emit(
    'device_data_batch',
    JSON.stringify({
      batches: [
        {
          deviceId,
          updates: [
            {
              topic: 'Corvane/version/app',
              payload: text,
              revision: 1000,
              source: 'mqtt',
              receivedAt: Date.now(),
            },
          ],
        },
      ],
    }),
  );

afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
  document.body.replaceChildren();
  shell.calls = [];
});

vi.setConfig({ testTimeout: 20_000 });

async function openTrendLogs(unitVersion: string) {
  vi.useFakeTimers();
  for (const level of ['info', 'warn', 'error'] as const)
    vi.spyOn(console, level).mockImplementation(() => {});
  const view = render(h(MainApp));
  await flush();
  shell.emit('device_connected', JSON.stringify({ id: 'd1', name: 'Roof', connected: true, seq: 1 }));
  await flush(600);
  click(byText('.group-header', 'Plant'));
  await flush();
  click(byText('.device-entry', 'Roof'));
  await flush();
  click(byText('[role="tab"]', 'Trend Logs'));
  await flush();
  version(unitVersion);
  await flush(1000);
  return view;
}

/** The Trend Logs page with no unit chosen: file mode. */
async function openTrendLogsInFileMode() {
  vi.useFakeTimers();
  for (const level of ['info', 'warn', 'error'] as const)
    vi.spyOn(console, level).mockImplementation(() => {});
  const view = render(h(MainApp));
  await flush();
  click(byText('[role="tab"]', 'Trend Logs'));
  await flush(1000);
  return view;
}

describe('trend logs page in device mode', () => {
  it('asks nothing of an old unit, says which version it needs and where damaged stores were kept', async () => {
    const kept = [
      'The trend database /d/trend_logs.sqlite could not be read (file is not a database). It was kept unchanged as /d/trend_logs.sqlite.unreadable-20250301100000; a new empty one was made in its place.',
      'The device trend store /d/device_trend.sqlite could not be read (file is not a database). It was kept unchanged as /d/device_trend.sqlite.unreadable-20250301100000; a new empty one was made in its place.',
    ];
    setUpAnswer = kept.join('\n');
    const view = await openTrendLogs('1.2.5');
    setUpAnswer = true;
    for (const line of kept) expect(byText('.toast', line)).toBeDefined();
    expect(document.body.textContent).toContain(
      'Unit Manager requires update to at least version 1.3.0 to support historical trend log viewing.',
    );
    expect(document.body.textContent).toContain('Please update your Unit Manager, current version : 1.2.5');
    expect(shell.called('get_device_trend_summary')).toEqual([]);
    expect(byText('button', 'Graph')).toBeUndefined();
    view.unmount();
  });

  it('connects to a unit, builds its graphs and loads them from the unit', async () => {
    const view = await openTrendLogs('1.3.0');
    expect(shell.called('get_device_trend_summary')[0]?.args).toEqual({
      deviceId: 'd1',
      ipAddress: '10.0.0.2',
    });
    expect(byText('.toast', 'Trend logs connected: 2 data points available.')).toBeDefined();
    // Without the unit's configuration the automatic template waits, then falls back.
    expect(document.querySelector('.historical-widget-grid')).toBeNull();
    await flush(8000);
    await flush();
    expect(byText('.widget-header', 'Airside')).toBeDefined();
    const [imported] = shell.called('import_device_trend_selection');
    const range = { start: Math.min(...summary.days.map((d) => d.start_epoch_ms)) };
    expect(imported.args.request).toMatchObject({
      deviceId: 'd1',
      ipAddress: '10.0.0.2',
      startEpochMs: range.start - 7 * DAY,
      topics: ['Supply Air Temp'],
    });
    const [query] = shell.called('query_device_trend_data');
    expect(query.args.request).toMatchObject({ topics: ['Supply Air Temp'], maxPoints: 8000 });
    expect(shell.called('clear_device_trend_data').length).toBe(1);
    // The answer reached the graph: its one value, laid on the range with its ends.
    expect(charts.at(-1)?.data[1]).toContain(55);
    view.unmount();
  });

  it('draws in Celsius a superheat as a temperature difference beside a temperature', async () => {
    const superheat = {
      topic_id: 5,
      mqtt_topic: 'sts/i/circuitA/s/superHeat',
      name: 'Suction Superheat Ckt A',
      records: 10,
      category: 'Refrigeration',
      unit: '°F',
    };
    const graph = { id: 'w-sh', title: 'Circuit A', type: 'graph', widgetSize: '3x1' };
    const template = {
      id: 'tpl-sh',
      name: 'Superheat',
      mode: 'device',
      widgets: [{ ...graph, topic_titles: ['Supply Air Temp', superheat.name] }],
      widgetOrder: [graph.id],
      createdAt: 0,
      updatedAt: 0,
      isDefault: false,
    };
    const fahrenheit: Record<string, number> = { 'Supply Air Temp': 68, [superheat.name]: 18 };
    const saved = { ...shell.commands };
    Object.assign(shell.commands, {
      get_device_trend_summary: () => ({ ...summary, topics: [...summary.topics, superheat] }),
      get_trend_templates: () => [template],
      get_template_device_defaults: () => ({ d1: template.id }),
      query_device_trend_data: (args: Record<string, unknown>) =>
        (args.request as { topics: string[] }).topics.map((name) => ({
          column_name: name,
          data: [{ timestamp_ms: now - DAY, value: fahrenheit[name] }],
        })),
    });
    localStorage.setItem(PREFERENCES_KEY, JSON.stringify({ temperatureUnit: 'C' }));
    try {
      const view = await openTrendLogs('1.3.0');
      await flush(1000);
      expect(byText('.widget-header', 'Circuit A')).toBeDefined();
      const drawn = charts.at(-1)!;
      expect(drawn.data[1]).toContain(20); // 68 °F
      expect(drawn.data[2]).toContain(10); // a superheat of 18 °F, not -7.78 °C
      view.unmount();
    } finally {
      localStorage.removeItem(PREFERENCES_KEY);
      shell.commands = saved;
    }
  });
});

describe('trend logs page in file mode', () => {
  const local = (text: string) => new Date(text.replace(' ', 'T')).getTime();
  const alarmRows = [
    {
      tsMs: local('2025-03-01 10:00:00'),
      event: 'Raised',
      level: 'Alarm',
      alarmName: 'High Supply Temp',
      topic: 'a/sa',
      detail: 'Too hot',
    },
    {
      tsMs: local('2025-03-01 10:30:00'),
      event: 'Cleared',
      level: 'Alarm',
      alarmName: 'High Supply Temp',
      topic: 'a/sa',
      detail: '',
    },
    {
      tsMs: local('2024-06-01 08:00:00'),
      event: 'Raised',
      level: 'Fault',
      alarmName: 'Old Fault',
      topic: 'a/of',
      detail: '',
    },
    {
      tsMs: local('2024-06-01 09:00:00'),
      event: 'Cleared',
      level: 'Fault',
      alarmName: 'Old Fault',
      topic: 'a/of',
      detail: '',
    },
  ];
  let answer = false;
  Object.assign(shell.commands, {
    get_file_data_source: () => ({
      source: 'native',
      csvFileCount: 0,
      nativeBundleId: 'b1',
      nativeSourceAlias: 'Roof',
      nativeAlarmCount: 3,
      nativeAuditCount: 0,
    }),
    get_trend_columns: () => [{ name: 'Supply Air Temp', count: 10 }],
    get_trend_available_dates: () => ['2025-03-01', '2025-03-02'],
    get_trend_has_large_gap: () => false,
    query_trend_data: () => [
      { column_name: 'Supply Air Temp', data: [{ timestamp: '2025-03-01 10:00:00', value: 55 }] },
    ],
    query_file_alarm_logs: () => alarmRows,
    'plugin:dialog|ask': () => answer,
    'plugin:window|destroy': () => null,
  });

  it('lists the package notifications of the range, marks the picked one and asks before closing over changes', async () => {
    const view = await openTrendLogsInFileMode();
    expect(byText('.widget-header', 'Airside')).toBeDefined();
    expect(shell.called('query_file_alarm_logs')[0]?.args).toEqual({
      beforeTsMs: null,
      level: null,
      limit: -1,
    });

    click(document.querySelector('button[aria-label="Historical Notifications"]'));
    await flush();
    const panel = document.querySelector('aside[aria-label="Notifications"]');
    // The fault of an earlier year ended before the range; the alarm was raised and cleared in it.
    const rows = [...(panel?.querySelectorAll('.trend-alarm-row') ?? [])];
    expect(rows.map((r) => r.textContent)).toEqual([expect.stringContaining('High Supply Temp')]);
    expect(rows[0].textContent).toContain('Reset: 03/01/2025');
    click(rows[0]);
    await flush();

    // The graph marks the span: filled from set to reset, dashed at both ends.
    const drawn: string[] = [];
    const ctx = new Proxy(
      {},
      {
        get: (_t, key) =>
          typeof key === 'string' && /^(fillRect|stroke|moveTo)$/.test(key)
            ? () => drawn.push(key)
            : () => {},
        set: () => true,
      },
    );
    const chart = charts.at(-1)!;
    chart.options.hooks!.draw![0]({
      ctx,
      scales: { x: { min: local('2025-03-01 00:00:00'), max: local('2025-03-02 23:59:59') } },
      bbox: { left: 0, top: 0, width: 1000, height: 200 },
      valToPos: (t: number) => (t - local('2025-03-01 00:00:00')) / 172_800,
    });
    expect(drawn).toEqual(['fillRect', 'moveTo', 'stroke', 'moveTo', 'stroke']);

    // Deleting the graph leaves unsaved changes: closing the window asks, and goes only after yes.
    click(document.querySelector('button[aria-label="Delete widget"]'));
    await flush();
    shell.emit('window:close-requested', { label: 'main' });
    await flush();
    expect(shell.called('plugin:dialog|ask')[0]?.args).toEqual({
      message: 'You have unsaved template changes. Are you sure you want to close without saving?',
      title: 'Unsaved Changes',
      kind: 'warning',
    });
    expect(shell.called('plugin:window|destroy')).toEqual([]);
    answer = true;
    shell.emit('window:close-requested', { label: 'main' });
    await flush();
    expect(shell.called('plugin:window|destroy').length).toBe(1);
    view.unmount();
  });

  it('says a dismissed folder choice of the template export was cancelled, not that it failed', async () => {
    const stored = {
      id: 'tpl-1',
      name: 'Boiler Plant',
      mode: 'file',
      widgets: [],
      widgetOrder: [],
      createdAt: 0,
      updatedAt: 0,
      isDefault: false,
    };
    const saved = { ...shell.commands };
    Object.assign(shell.commands, {
      get_trend_templates: () => [stored],
      // What the back end answers when the folder dialog is dismissed.
      export_trend_templates_batch: () => {
        throw new Error('Export cancelled');
      },
    });
    try {
      const view = await openTrendLogsInFileMode();
      click(document.querySelector('button[aria-label="More actions"]'));
      click(byText('[role="menuitem"]', 'Export Templates'));
      await flush();
      click(byText('.trend-template-list label', 'Boiler Plant')?.querySelector('input'));
      click(byText('button', 'Export (1)'));
      await flush();
      expect(shell.called('export_trend_templates_batch')[0]?.args).toEqual({ templates: [stored] });
      expect(byText('[role="status"]', 'Export cancelled')).toBeDefined();
      expect(document.querySelector('.toast-error')).toBeNull();
      expect(vi.mocked(console.error).mock.calls.map(([first]) => first)).not.toContain(
        '[ExportTemplates] Export failed:',
      );
      // The dialog stays for another try.
      expect(byText('button', 'Export (1)')).toBeDefined();
      view.unmount();
    } finally {
      shell.commands = saved;
    }
  });
});
