import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { PopoutHistoryStore } from '../src/lib/popout/popout-history';
import { PopoutLauncher, type PopoutShell } from '../src/lib/popout/popout-launcher';
import { PopoutManager } from '../src/lib/popout/popout-manager';
import { findPopoutRecord, popoutAddress, popoutTitle } from '../src/lib/popout/popout-names';

function fakeShell() {
  const storage = new Map<string, string>();
  const listeners = new Map<string, (payload: unknown) => void>();
  const windows = new Set<string>();
  const sent: [string, string, unknown][] = [];
  const shell: PopoutShell = {
    createWindow: vi.fn(async (label: string) => void windows.add(label)),
    windowExists: async (label) => windows.has(label),
    showAndFocus: async () => {},
    emitTo: async (label, event, payload) => void sent.push([label, event, payload]),
    listen: async (event, handler) => {
      listeners.set(event, handler);
      return () => listeners.delete(event);
    },
    platform: () => 'linux',
    theme: () => 'dark',
    storage: {
      getItem: (k) => storage.get(k) ?? null,
      setItem: (k, v) => void storage.set(k, v),
      removeItem: (k) => void storage.delete(k),
    },
  };
  const manager = new PopoutManager({
    exists: async (l) => windows.has(l),
    close: async (l) => void windows.delete(l),
    forceClose: async () => {},
  });
  const toasts: string[] = [];
  manager.setToastCallback((m, kind) => toasts.push(`${kind}: ${m}`));
  const fire = (event: string, payload: unknown) => listeners.get(event)?.(payload);
  return {
    shell,
    manager,
    storage,
    windows,
    sent,
    toasts,
    fire,
    launcher: new PopoutLauncher(shell, manager),
  };
}

describe('pop-out names', () => {
  it('builds the address, the title and finds a record without mistaking widget 10 for 1', () => {
    expect(popoutAddress('w 1', 'graph', 'dark mode', 'unit/1')).toBe(
      'popup.html?widgetId=w 1&type=graph&theme=dark%20mode&deviceId=unit%2F1',
    );
    expect(popoutTitle('Graph', 'RTU', '10.0.0.1')).toBe('RTU: Graph (10.0.0.1)');
    expect(popoutTitle('Graph', 'RTU')).toBe('RTU: Graph');
    expect(popoutTitle(undefined, 'RTU')).toBeUndefined();
    const storage = new Map([['popup-graph-10-u1', '{"deviceId":"u1"}']]);
    const get = { getItem: (k: string) => storage.get(k) ?? null };
    expect(findPopoutRecord(get, 'graph', '1', 'u1')).toBeNull();
    expect(findPopoutRecord(get, 'graph', '10', 'u1')?.key).toBe('popup-graph-10-u1');
  });
});

describe('pop-out launcher', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it('sends the hand-over to the new window only, and answers its ready call by label', async () => {
    const t = fakeShell();
    await t.launcher.open({
      widgetId: '1',
      type: 'graph',
      deviceId: 'u1',
      sessionData: { a: [] },
      config: { x: 1 },
    });
    await t.launcher.open({ widgetId: '1', type: 'graph', deviceId: 'u2', sessionData: { b: [] } });
    await vi.advanceTimersByTimeAsync(1600);
    const targets = new Set(t.sent.map(([label]) => label));
    expect(targets).toEqual(new Set(['kq-widget-popup-graph-1-u1', 'kq-widget-popup-graph-1-u2']));
    expect(
      t.sent
        .filter(([l]) => l.endsWith('-u2'))
        .every(([, , p]) => (p as { sessionData: unknown }).sessionData),
    ).toBe(true);
    expect(t.sent.filter(([l]) => l.endsWith('-u1'))).toHaveLength(5);

    t.sent.length = 0;
    t.fire('popup-ready', { widgetId: '1', type: 'graph', label: 'kq-widget-popup-graph-1-u1' });
    expect(t.sent).toEqual([
      [
        'kq-widget-popup-graph-1-u1',
        'init-session-data',
        { widgetId: '1', sessionData: { a: [] }, config: { x: 1 } },
      ],
    ]);
    // Widget 1's call without a label matches two windows: nobody is guessed at.
    t.sent.length = 0;
    t.fire('popup-ready', { widgetId: '1', type: 'graph' });
    expect(t.sent).toEqual([]);
  });

  it('opens a window once, refuses a fourth one with a toast, and forgets a window that is gone', async () => {
    const t = fakeShell();
    for (const id of ['a', 'b', 'c'])
      await t.launcher.open({ widgetId: id, type: 'dashboard', deviceId: 'u1' });
    await t.launcher.open({ widgetId: 'a', type: 'dashboard', deviceId: 'u1' });
    expect(t.shell.createWindow).toHaveBeenCalledTimes(3);
    await t.launcher.open({ widgetId: 'd', type: 'dashboard', deviceId: 'u1' });
    expect(t.toasts).toEqual(['error: Too many popouts (3), please close one to continue']);
    // A dashboard gets nothing at creation: it reads its stored record.
    await vi.advanceTimersByTimeAsync(2000);
    expect(t.sent).toEqual([]);

    t.storage.set('popup-dashboard-a-u1', '{}');
    t.storage.set('popup-dashboard-a', '{"deviceId":"u1","sessionData":{}}');
    t.storage.set('popup-dashboard-b', '{"deviceId":"u9"}');
    t.fire('window:destroyed', { label: 'kq-widget-popup-dashboard-a-u1' });
    expect(t.manager.labels()).toHaveLength(2);
    expect([...t.storage.keys()]).toEqual(['popup-dashboard-b']);
    await t.launcher.open({ widgetId: 'd', type: 'dashboard', deviceId: 'u1' });
    expect(t.shell.createWindow).toHaveBeenCalledTimes(4);
  });
});

describe('pop-out history', () => {
  const batch = (revision: number, source: string, payload = '{"value": 70, "sc": 0}') => ({
    batches: [
      {
        deviceId: 'u1',
        updates: [{ topic: 'sts/i/space/temp', payload, revision, source, receivedAt: revision * 1000 }],
      },
    ],
  });

  it('collects live updates, never snapshots, and adds a cleared sample on disconnect', () => {
    let now = 100_000;
    const store = new PopoutHistoryStore(
      () => new Set(),
      () => now,
    );
    store.register({
      widgetId: 'g',
      deviceId: 'u1',
      topics: [{ title: 'Space Temp', topic: 'sts/i/space/temp' }],
    });
    const seen = vi.fn();
    store.subscribe('g', 'u1', seen);
    store.applyBatch(batch(1, 'snapshot'));
    expect(store.getHistory('g', 'u1')).toEqual({});
    store.applyBatch(batch(2, 'mqtt'));
    store.applyBatch(batch(2, 'mqtt', '{"value": 10}')); // a stale revision
    now = 103_000;
    store.applyDisconnect('u1');
    expect(store.getHistory('g', 'u1')['Space Temp'].toArray()).toEqual([
      { timestamp: 2000, value: 70 },
      { timestamp: 103_000, value: null, cleared: true },
    ]);
    expect(seen).toHaveBeenCalledTimes(2);
  });

  it('empties the series of another unit unless its pop-out is open', () => {
    const open = new Set<string>();
    const store = new PopoutHistoryStore(
      () => open,
      () => 5000,
    );
    for (const widgetId of ['kept', 'dropped']) {
      store.register({ widgetId, deviceId: 'u1', topics: [{ title: 'T', topic: 'sts/i/space/temp' }] });
    }
    store.applyBatch(batch(3, 'mqtt'));
    open.add(PopoutHistoryStore.key('u1', 'kept'));
    store.setActiveDevice('u2');
    expect(Object.keys(store.getHistory('kept', 'u1'))).toEqual(['T']);
    expect(store.getHistory('dropped', 'u1')).toEqual({});
  });
});
