// @vitest-environment jsdom
import { afterEach, beforeAll, describe, expect, it, vi } from 'vitest';
import { FakeShell } from './support/native-shell';
import { act, h, render } from './support/render';

// A unit's history road: the MQTT import of day topics, and the hook that reuses a
// published import, asks the trend server, falls back to MQTT and pages the rows.

const shell = new FakeShell();
beforeAll(() => shell.install());

const { historyDayKeys, importHistoryOverMqtt } = await import('../src/lib/history/mqtt-history');
const { useHistoricalData } = await import('../src/lib/history/useHistoricalData');
type Hook = ReturnType<typeof useHistoricalData>;

const NOW = Date.UTC(2025, 2, 5, 12, 0, 0);
const flush = () => act(async () => void (await vi.advanceTimersByTimeAsync(0)));
const advance = (ms: number) => act(async () => void (await vi.advanceTimersByTimeAsync(ms)));

/** A unit over the fake shell: its retained day values and what it was asked. */
function unitWithDays(values: Record<string, string>) {
  shell.calls = [];
  shell.commands = {
    begin_mqtt_history_import: () => ({ loading: true }),
    subscribe_device_topics: () => null,
    unsubscribe_device_topics: () => null,
    publish_device_topic: () => null,
    append_mqtt_history_day: () => null,
    cancel_device_history_import: () => true,
    get_topic_values: ({ topics }) =>
      (topics as string[]).filter((t) => t in values).map((t) => [t, values[t]]),
    finish_mqtt_history_import: ({ request }) => ({
      generation: 'g1',
      source: 'mqtt',
      allowIncomplete: (request as { allowIncomplete: boolean }).allowIncomplete,
    }),
  };
}

const released = () => shell.called('unsubscribe_device_topics').flatMap((c) => c.args.topics as string[]);

afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
  document.body.replaceChildren();
});

describe('history over MQTT', () => {
  it('names the days newest first in UTC and asks for the days as given', async () => {
    expect(historyDayKeys(3, NOW)).toEqual(['2025_03_05', '2025_03_04', '2025_03_03']);
    expect(historyDayKeys(2.7, NOW)).toHaveLength(2);
    expect(historyDayKeys(-1, NOW)).toEqual([]);
  });

  it('finishes complete once every day is handed over, and ignores batches that are not history', async () => {
    vi.useFakeTimers({ now: NOW });
    const logged = vi.spyOn(console, 'error').mockImplementation(() => {});
    unitWithDays({
      'sts/i/importExport/alarm/2025_03_05': 'day5',
      'sts/i/importExport/alarm/2025_03_04': 'day4',
      'sts/i/importExport/alarm/2025_03_03': 'day3',
    });
    const result = importHistoryOverMqtt({ deviceId: 'd1', kind: 'alarm', days: 3, requestId: 'r1' });
    await flush();
    shell.emit('device_data_batch', '{not json');
    await advance(1000);
    await expect(result).resolves.toMatchObject({ generation: 'g1', allowIncomplete: false });
    expect(shell.called('begin_mqtt_history_import')[0].args.request).toMatchObject({ totalDays: 3 });
    const publish = shell.called('publish_device_topic')[0].args;
    expect(publish).toMatchObject({ topic: 'ctrl/i/importExport/internalLogRequest', qos: 1, retain: false });
    expect(publish.payload).toBe('{"type":"alarm","days":3}');
    expect(shell.called('subscribe_device_topics')[0].args.owner).toBe('history:r1');
    expect(
      shell.called('append_mqtt_history_day').map((c) => (c.args.request as { date: string }).date),
    ).toEqual(['2025_03_05', '2025_03_04', '2025_03_03']);
    expect(released().sort()).toEqual([
      'sts/i/importExport/alarm/2025_03_03',
      'sts/i/importExport/alarm/2025_03_04',
      'sts/i/importExport/alarm/2025_03_05',
    ]);
    expect(shell.called('cancel_device_history_import')).toHaveLength(0);
    expect(logged).toHaveBeenCalledWith(
      '[mqttHistory] Malformed batch while waiting for history:',
      expect.anything(),
    );
  });

  it('finishes with what arrived when a day never comes', async () => {
    vi.useFakeTimers({ now: NOW });
    unitWithDays({ 'sts/i/importExport/audit/2025_03_05': 'only' });
    const result = importHistoryOverMqtt({ deviceId: 'd1', kind: 'audit', days: 2, requestId: 'r2' });
    await advance(11_000);
    expect(shell.called('finish_mqtt_history_import')).toHaveLength(0);
    await advance(1_500);
    await expect(result).resolves.toMatchObject({ allowIncomplete: true });
    expect(released()).toContain('sts/i/importExport/audit/2025_03_04');
  });

  it.each([
    ['an abort', 'History import canceled'],
    ['a rejected day topic', 'History MQTT response rejected: Payload too large'],
  ])('fails on %s, cancels the back-end import and releases the days', async (_case, message) => {
    vi.useFakeTimers({ now: NOW });
    unitWithDays({});
    const controller = new AbortController();
    const result = importHistoryOverMqtt({
      deviceId: 'd1',
      kind: 'alarm',
      days: 2,
      requestId: 'r3',
      signal: controller.signal,
    });
    const failed = expect(result).rejects.toThrow(message);
    await advance(500);
    if (message.startsWith('History import')) controller.abort();
    else
      shell.emit(
        'mqtt_data_error',
        JSON.stringify({
          deviceId: 'd1',
          topic: 'sts/i/importExport/alarm/2025_03_04',
          error: 'Payload too large',
        }),
      );
    await advance(0);
    await failed;
    expect(shell.called('cancel_device_history_import')[0].args).toMatchObject({
      requestId: 'r3',
      error: message,
    });
    expect(released().sort()).toEqual([
      'sts/i/importExport/alarm/2025_03_04',
      'sts/i/importExport/alarm/2025_03_05',
    ]);
  });
  it('fails once and leaves nothing unhandled when aborted while the import starts', async () => {
    unitWithDays({});
    let started!: () => void;
    shell.commands.begin_mqtt_history_import = () =>
      new Promise((resolve) => (started = () => resolve({ loading: true })));
    const unhandled: unknown[] = [];
    const onUnhandled = (reason: unknown) => unhandled.push(reason);
    process.on('unhandledRejection', onUnhandled);
    try {
      const controller = new AbortController();
      const result = importHistoryOverMqtt({
        deviceId: 'd1',
        kind: 'alarm',
        days: 2,
        requestId: 'r4',
        signal: controller.signal,
      });
      await new Promise((r) => setTimeout(r, 0));
      controller.abort();
      await new Promise((r) => setTimeout(r, 0)); // an unhandled rejection is reported here
      started();
      await expect(result).rejects.toThrow('History import canceled');
      expect(unhandled).toEqual([]);
      expect(shell.called('cancel_device_history_import')).toHaveLength(1);
    } finally {
      process.off('unhandledRejection', onUnhandled);
    }
  });
});

describe('the history hook', () => {
  let hook: Hook;
  function mount(deviceId: string, ip: string | null, options: Parameters<typeof useHistoricalData>[2] = {}) {
    const Probe = (props: { options: typeof options }) => {
      hook = useHistoricalData(deviceId, ip, props.options);
      return null;
    };
    const view = render(h(Probe, { options }));
    return {
      ...view,
      rerender: (next: typeof options) => act(() => view.root.render(h(Probe, { options: next }))),
    };
  }

  it('reuses a complete published import and reads all its rows at once', async () => {
    vi.useFakeTimers({ now: NOW });
    shell.calls = [];
    shell.commands = {
      get_device_history_status: () => [
        { generation: 'old', loading: false, incomplete: true, source: 'server' },
        { generation: 'g7', loading: false, incomplete: false, error: null, source: 'server' },
      ],
      query_alarm_logs: () => [{ raw: '{"alarmName":"High Head","level":"Alarm"}' }],
    };
    const view = mount('d1', '10.0.0.2');
    await act(() => hook.fetchData({ type: 'alarm', days: 365 }));
    expect(shell.called('load_device_history')).toHaveLength(0);
    expect(shell.called('begin_mqtt_history_import')).toHaveLength(0);
    expect(shell.called('query_alarm_logs')[0].args).toMatchObject({
      limit: -1,
      deviceId: 'd1',
      generation: 'g7',
    });
    expect(hook.data).toEqual([{ alarmName: 'High Head', level: 'Alarm' }]);
    expect([hook.loading, hook.fromServer, hook.generation?.generation]).toEqual([false, true, 'g7']);
    view.unmount();
  });

  it('falls back to MQTT after a refused server and reports both failures in one error', async () => {
    vi.useFakeTimers({ now: NOW });
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    vi.spyOn(console, 'error').mockImplementation(() => {});
    unitWithDays({});
    shell.commands.get_device_history_status = () => [];
    shell.commands.load_device_history = () => {
      throw new Error('Trend server answered 403');
    };
    shell.commands.subscribe_device_topics = () => {
      throw new Error('Device not connected');
    };
    const view = mount('d1', '10.0.0.2');
    await act(() => hook.fetchData({ type: 'alarm', days: 30 }));
    expect(hook.warning).toBe('Trend Server authorization failed; using legacy MQTT history.');
    expect(hook.error).toBe(
      'Trend Server authorization failed; using legacy MQTT history. Device not connected',
    );
    expect(hook.failure).toMatchObject({ retained: false });
    expect(hook.loading).toBe(false);
    view.unmount();
  });

  it('cancels a superseded import in the back end and shows only the latest answer', async () => {
    vi.useFakeTimers({ now: NOW });
    shell.calls = [];
    const answers: ((value: unknown) => void)[] = [];
    shell.commands = {
      load_device_history: () => new Promise((resolve) => answers.push(resolve)),
      cancel_device_history_import: () => true,
      query_audit_logs: () => [],
    };
    const view = mount('d1', '10.0.0.2');
    let first!: Promise<void>;
    act(() => void (first = hook.fetchData({ type: 'audit', days: 30, force: true })));
    await flush();
    act(() => void hook.fetchData({ type: 'audit', days: 30, force: true }));
    await flush();
    const [one, two] = shell
      .called('load_device_history')
      .map((c) => (c.args.request as { requestId: string }).requestId);
    expect(shell.called('cancel_device_history_import')[0].args).toMatchObject({
      requestId: one,
      kind: 'audit',
    });
    await act(async () => {
      answers[1]({ generation: 'new', source: 'server' });
      answers[0]({ generation: 'old', source: 'server' });
      await first;
      await vi.advanceTimersByTimeAsync(0);
    });
    expect(two).not.toBe(one);
    expect(hook.generation?.generation).toBe('new');
    view.unmount();
  });

  it('pages with remembered cursors, sends one query per quiet spell and cancels a sent one', async () => {
    vi.useFakeTimers({ now: NOW });
    shell.calls = [];
    const pending: ((value: unknown) => void)[] = [];
    shell.commands = {
      get_device_history_status: () => [{ generation: 'g1', source: 'server' }],
      query_device_history: ({ request }) => {
        const { page } = request as { page: number };
        if (page === 9) return new Promise((resolve) => pending.push(resolve));
        return {
          generation: 'g1',
          rows: [{ rowId: `r${page}` }],
          totalCount: 300,
          page,
          nextCursor: `c${page + 1}`,
        };
      },
      cancel_device_history_query: () => true,
    };
    const filter = { search: '' };
    const view = mount('d1', '10.0.0.2', { paged: true, page: 0, filter });
    await act(() => hook.fetchData({ type: 'alarm', days: 30 }));
    await advance(100);
    view.rerender({ paged: true, page: 1, filter });
    await advance(100);
    view.rerender({ paged: true, page: 2, filter });
    await advance(100);
    const queries = () =>
      shell.called('query_device_history').map((c) => c.args.request as Record<string, unknown>);
    expect(queries().map((q) => [q.page, q.cursor])).toEqual([
      [0, null],
      [1, 'c1'],
      [2, 'c2'],
    ]);
    expect(queries()[0]).toMatchObject({
      kind: 'alarm',
      generation: 'g1',
      queryId: expect.stringMatching(/:\d+$/),
    });
    expect(typeof queries()[0].locale).toBe('string');
    expect(hook.data).toEqual([{ rowId: 'r2' }]);

    // Two filter changes within the delay: one query, without the old cursors.
    view.rerender({ paged: true, page: 2, filter: { search: 'a' } });
    await advance(50);
    view.rerender({ paged: true, page: 2, filter: { search: 'ab' } });
    await advance(100);
    expect(
      queries()
        .slice(3)
        .map((q) => [(q.filter as { search: string }).search, q.cursor]),
    ).toEqual([['ab', null]]);

    // A query already sent and then replaced is cancelled in the back end.
    view.rerender({ paged: true, page: 9, filter });
    await advance(100);
    view.rerender({ paged: true, page: 0, filter });
    await flush();
    const sent = queries().at(-1)!;
    expect(shell.called('cancel_device_history_query').map((c) => c.args.queryId)).toEqual([sent.queryId]);
    view.unmount();
  });
});
