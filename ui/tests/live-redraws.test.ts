// @vitest-environment jsdom
import './support/jsdom-shims';
import { Profiler, type ReactNode } from 'react';
import { afterEach, beforeAll, describe, expect, it, vi } from 'vitest';
import { FakeShell, popupCommands } from './support/native-shell';
import { act, h, render } from './support/render';

// What a batch of new values draws: the texts that show a changed value, as soon as the
// batch is taken and without rendering the card, graph or pop-out page around them; a
// text whose value did not change keeps its node untouched.

const shell = new FakeShell();
beforeAll(() => shell.install());

const { LiveTopCard } = await import('../src/features/monitoring/TopCard');
const { GraphWidget } = await import('../src/components/widgets/graph/GraphWidget');
const { PopupEntry } = await import('../src/features/popout/PopupEntry');
const { ToastProvider } = await import('../src/components/toasts/ToastProvider');
const { UserPreferencesProvider } = await import('../src/lib/preferences/UserPreferencesProvider');
const { TopicValueStore } = await import('../src/lib/live/topic-values');
const { pointTopic } = await import('../src/lib/monitoring/top-card');
const { Series, SeriesStore } = await import('../src/lib/samples');

afterEach(() => {
  vi.useRealTimers();
  localStorage.clear();
  document.body.replaceChildren();
});

/** The tree with a count of the commits that rendered any part of it. */
function counted(tree: ReactNode) {
  const commits = { count: 0 };
  return { commits, tree: h(Profiler, { id: 'counted', onRender: () => commits.count++ }, tree) };
}

const valueOf = (row: Element | undefined) => row?.querySelector('.top-card-value');
const rowOf = (caption: string) =>
  [...document.querySelectorAll('.top-card-row')].find(
    (r) => r.querySelector('.top-card-caption')?.textContent === caption,
  );

describe('the top card', () => {
  it('draws a changed value at once without rendering the card, and leaves the others untouched', () => {
    const [supply, setpoint, ret, circuits, status] = [
      pointTopic('supply_air_temp', 'topCard')!,
      pointTopic('supply_air_temp_SP', 'topCard')!,
      pointTopic('return_air_temp', 'topCard')!,
      pointTopic('number_of_active_circuits', 'topCard')!,
      pointTopic('occupied_status_string', 'topCard')!,
    ];
    const store = new TopicValueStore();
    const values = { [supply]: '55', [setpoint]: '56', [ret]: '70', [circuits]: '2', [status]: 'Unoccupied' };
    store.replace(values);
    const { commits, tree } = counted(h(LiveTopCard, { source: store, unitSymbol: '°F' }));
    const view = render(tree);
    expect(valueOf(rowOf('Supply Air Temp | SP'))?.textContent).toBe('55.0°F | 56.0°F');
    const untouched = valueOf(rowOf('Return Air Temp'))?.firstChild;
    const drawn = commits.count;

    act(() => store.replace({ ...values, [supply]: '57.25', [circuits]: '3' }));
    expect(valueOf(rowOf('Supply Air Temp | SP'))?.textContent).toBe('57.3°F | 56.0°F');
    expect(valueOf(rowOf('# of On Circuits'))?.textContent).toBe('3');
    expect(rowOf('# of On Circuits')?.getAttribute('title')).toBe('# of On Circuits: 3');
    expect(valueOf(rowOf('Return Air Temp'))?.firstChild).toBe(untouched);
    expect(valueOf(rowOf('Return Air Temp'))?.textContent).toBe('70.0°F');
    expect(commits.count).toBe(drawn);

    // What changes the card's shape renders it: the occupancy tile.
    act(() => store.replace({ ...values, [status]: 'Occupied' }));
    expect(document.querySelector('.top-card-tile')?.textContent).toBe('Occ');
    view.unmount();
  });
});

const SPACE = 'Space Temp';
const SUPPLY = 'Supply Air Temp';
const sample = (timestamp: number, value: number | null, statusCode?: string) =>
  statusCode === undefined ? { timestamp, value } : { timestamp, value, statusCode, invalidValue: 99 };
const legendValue = (title: string) =>
  [...document.querySelectorAll('.graph-legend-entry')]
    .find((e) => e.querySelector('.graph-legend-title')?.textContent?.startsWith(title))
    ?.querySelector('.graph-legend-value');

describe('a live graph', () => {
  const providers = (child: ReactNode) =>
    h(UserPreferencesProvider, null, h(ToastProvider, { children: child }));

  it('draws each new sample in its legend at once without rendering the graph again', () => {
    const now = Date.now();
    const store = new SeriesStore();
    store.set({
      [SPACE]: Series.of([sample(now - 2000, 70)]),
      [SUPPLY]: Series.of([sample(now - 2000, 55)]),
    });
    const { commits, tree } = counted(
      h(GraphWidget, {
        widgetIndex: 'g1',
        topicTitles: [SPACE, SUPPLY],
        series: store,
        device: { id: 'd1', name: 'Roof', ip_address: '127.0.0.2' },
      }),
    );
    const view = render(providers(tree));
    expect(legendValue(SPACE)?.textContent).toBe('70.0 °F');
    const untouched = legendValue(SUPPLY)?.firstChild;
    const drawn = commits.count;

    act(() =>
      store.set({
        [SPACE]: Series.of([sample(now - 2000, 70), sample(now - 1000, 71.5)]),
        [SUPPLY]: store.read()[SUPPLY],
      }),
    );
    expect(legendValue(SPACE)?.textContent).toBe('71.5 °F');
    expect(legendValue(SUPPLY)?.firstChild).toBe(untouched);
    expect(commits.count).toBe(drawn);

    // A fault is the legend's own change of shape: its badge is rendered.
    act(() =>
      store.set({
        [SPACE]: Series.of([sample(now - 2000, 70), sample(now - 1000, 71.5), sample(now, null, '4')]),
        [SUPPLY]: store.read()[SUPPLY],
      }),
    );
    expect(legendValue(SPACE)?.textContent).toBe('99.0');
    expect(legendValue(SPACE)?.classList.contains('legend-value--fault')).toBe(true);
    expect(document.querySelector('.graph-legend-badge')).not.toBeNull();
    view.unmount();
  });

  it('in a pop-out, draws each sample of a batch without rendering the page again', async () => {
    vi.useFakeTimers({ toFake: ['Date'] });
    vi.spyOn(console, 'info').mockImplementation(() => {});
    shell.commands = popupCommands();
    localStorage.setItem(
      'popup-graph-w1-d1',
      JSON.stringify({ title: 'Temps', topic_titles: [SPACE], deviceId: 'd1', unitSymbol: '°F' }),
    );
    window.history.replaceState(null, '', '/popup.html?widgetId=w1&type=graph&deviceId=d1&theme=light');
    const { commits, tree } = counted(h(PopupEntry, { titleBar: null }));
    const view = render(providers(tree));
    await act(async () => void (await new Promise((r) => setTimeout(r, 0))));
    const batch = (value: number, revision: number) => ({
      critical: [],
      batches: [
        {
          deviceId: 'd1',
          updates: [
            {
              topic: 'sts/i/space/temp',
              payload: JSON.stringify({ value, sc: 0 }),
              revision,
              source: 'mqtt',
            },
          ],
        },
      ],
    });
    await act(async () => shell.emit('device_data_batch', batch(70, 1)));
    expect(legendValue(SPACE)?.textContent).toBe('70.0 °F');
    const drawn = commits.count;
    // The next sample, a second later.
    vi.setSystemTime(Date.now() + 1100);
    await act(async () => shell.emit('device_data_batch', batch(72, 2)));
    expect(legendValue(SPACE)?.textContent).toBe('72.0 °F');
    expect(commits.count).toBe(drawn);
    view.unmount();
  });
});
