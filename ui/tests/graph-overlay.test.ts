// @vitest-environment jsdom
import './support/jsdom-shims';
import type { ReactNode } from 'react';
import { afterEach, beforeAll, describe, expect, it, vi } from 'vitest';
import { FakeShell } from './support/native-shell';
import { act, h, render } from './support/render';

// The live graph's "Loading data..." overlay: it covers the plot until the first sample,
// then fades for 300 ms and leaves; a graph that gets no sample drops it after 5 s.

const shell = new FakeShell();
beforeAll(() => shell.install());

const { GraphWidget } = await import('../src/components/widgets/graph/GraphWidget');
const { ToastProvider } = await import('../src/components/toasts/ToastProvider');
const { UserPreferencesProvider } = await import('../src/lib/preferences/UserPreferencesProvider');
const { Series, SeriesStore } = await import('../src/lib/samples');

afterEach(() => {
  vi.useRealTimers();
  localStorage.clear();
  document.body.replaceChildren();
});

const SPACE = 'Space Temp';
const providers = (child: ReactNode) =>
  h(UserPreferencesProvider, null, h(ToastProvider, { children: child }));
const overlay = () => document.querySelector('.graph-loading');
const fading = () => overlay()?.classList.contains('graph-loading--fading');
const advance = (ms: number) => act(() => void vi.advanceTimersByTime(ms));

function renderGraph() {
  const store = new SeriesStore();
  const view = render(
    providers(
      h(GraphWidget, {
        widgetIndex: 'g1',
        topicTitles: [SPACE],
        series: store,
        device: { id: 'd1', name: 'Roof', ip_address: '127.0.0.2' },
      }),
    ),
  );
  return { store, view };
}

describe('the loading overlay of a live graph', () => {
  it('fades once the first sample is in and is gone 300 ms later', () => {
    vi.useFakeTimers();
    const { store, view } = renderGraph();
    expect(overlay()?.textContent).toBe('Loading data...');
    // Waiting for data is no reason to fade.
    advance(4800);
    expect(overlay()).not.toBeNull();
    expect(fading()).toBe(false);

    act(() => store.set({ [SPACE]: Series.of([{ timestamp: Date.now(), value: 70 }]) }));
    expect(fading()).toBe(true);
    // The fade runs its whole length, though the 5 s give-up time has passed meanwhile.
    advance(299);
    expect(fading()).toBe(true);
    advance(1);
    expect(overlay()).toBeNull();
    // More samples do not bring it back.
    act(() =>
      store.set({
        [SPACE]: Series.of([
          { timestamp: Date.now() - 1000, value: 70 },
          { timestamp: Date.now(), value: 71 },
        ]),
      }),
    );
    advance(1000);
    expect(overlay()).toBeNull();
    view.unmount();
  });

  it('leaves after 5 s when no sample comes', () => {
    vi.useFakeTimers();
    const { view } = renderGraph();
    advance(4999);
    expect(overlay()).not.toBeNull();
    advance(1);
    expect(overlay()).toBeNull();
    view.unmount();
  });
});
