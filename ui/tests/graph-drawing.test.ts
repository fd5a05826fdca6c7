// @vitest-environment jsdom
import './support/jsdom-shims';
import { afterAll, beforeAll, expect, it, vi } from 'vitest';
import { act, h, render } from './support/render';

// A live graph draws its chart from the series it follows: each change of them at once
// (as the chart's own rule allows, see LiveChart.isRedrawDue), and nothing for series
// that did not change. The chart is a stand-in that records what it was given and, as its
// rule would, finds a redraw due only for series that differ from the ones it drew.

type Drawn = Record<string, unknown>;
const drawn: Drawn[] = [];
vi.mock('../src/components/widgets/graph/live-chart', () => ({
  LiveChart: class {
    isFollowing = true;
    isRedrawDue = (series: Drawn) => {
      const last = drawn.at(-1);
      const titles = new Set([...Object.keys(series), ...Object.keys(last ?? {})]);
      return !last || [...titles].some((t) => series[t] !== last[t]);
    };
    hasOpenFault = () => false;
    update = (series: Drawn) => drawn.push(series);
    setCustomRange() {}
    setHidden() {}
    resize() {}
    destroy() {}
  },
}));

// The plot area has a size, and says so when it is observed, as in a page.
const observer = globalThis.ResizeObserver;
beforeAll(() => {
  for (const side of ['clientWidth', 'clientHeight'])
    Object.defineProperty(HTMLElement.prototype, side, { configurable: true, get: () => 600 });
  globalThis.ResizeObserver = class {
    constructor(private readonly changed: ResizeObserverCallback) {}
    observe() {
      this.changed([], this as unknown as ResizeObserver);
    }
    unobserve() {}
    disconnect() {}
  } as unknown as typeof ResizeObserver;
});
afterAll(() => {
  for (const side of ['clientWidth', 'clientHeight'])
    delete (HTMLElement.prototype as unknown as Record<string, unknown>)[side];
  globalThis.ResizeObserver = observer;
});

const { GraphWidget } = await import('../src/components/widgets/graph/GraphWidget');
const { ToastProvider } = await import('../src/components/toasts/ToastProvider');
const { UserPreferencesProvider } = await import('../src/lib/preferences/UserPreferencesProvider');
const { Series, SeriesStore } = await import('../src/lib/samples');

it('draws the chart as soon as its series change, and not for the same series again', () => {
  const now = Date.now();
  const store = new SeriesStore({ 'Space Temp': Series.of([{ timestamp: now - 2000, value: 70 }]) });
  const view = render(
    h(
      UserPreferencesProvider,
      null,
      h(ToastProvider, {
        children: h(GraphWidget, {
          widgetIndex: 'g1',
          topicTitles: ['Space Temp'],
          series: store,
          device: { id: 'd1', name: 'Roof', ip_address: '127.0.0.2' },
        }),
      }),
    ),
  );
  const seen = drawn.length;
  expect(seen).toBeGreaterThan(0);

  const grown = { 'Space Temp': Series.of([...store.read()['Space Temp'], { timestamp: now, value: 71 }]) };
  act(() => store.set(grown));
  expect(drawn.length).toBe(seen + 1);
  expect((drawn.at(-1)!['Space Temp'] as { length: number }).length).toBe(2);
  // The same series set again draw nothing.
  act(() => store.set({ ...grown }));
  expect(drawn.length).toBe(seen + 1);
  view.unmount();
});
