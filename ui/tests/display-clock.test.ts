// @vitest-environment jsdom
import { afterEach, describe, expect, it } from 'vitest';
import {
  DeviceTopicCacheProvider,
  useDeviceSource,
  useDeviceTopicCache,
  useDeviceTopics,
  type DeviceTopicCacheValue,
} from '../src/lib/live/DeviceTopicCacheProvider';
import { DisplayClockProvider, periodicDisplay } from '../src/lib/live/display-clock';
import { LiveText } from '../src/lib/live/LiveText';
import {
  UserPreferencesProvider,
  useUserPreferences,
  type UserPreferencesValue,
} from '../src/lib/preferences/UserPreferencesProvider';
import { act, h, render } from './support/render';

/** A clock at `now` ms whose one pending timer the test fires. */
function manualClock(start: number) {
  const state = { now: start, timers: [] as { at: number; run: () => void }[] };
  const clock = periodicDisplay(
    1000,
    () => state.now,
    (run, ms) => state.timers.push({ at: state.now + ms, run }),
  );
  const advanceTo = (ms: number) => {
    state.now = ms;
    for (const timer of state.timers.splice(0)) {
      if (timer.at <= ms) timer.run();
      else state.timers.push(timer);
    }
  };
  return { clock, state, advanceTo };
}

afterEach(() => {
  document.body.replaceChildren();
  localStorage.clear();
});

describe('display clock', () => {
  it('runs every waiting wake once at the turn of the second, and a failing one stops no other', () => {
    const { clock, state, advanceTo } = manualClock(12_250);
    const woken: string[] = [];
    const a = () => woken.push('a');
    const original = console.error;
    const errors: unknown[] = [];
    console.error = (...args: unknown[]) => errors.push(args);
    try {
      clock.request(a);
      clock.request(() => {
        throw new Error('broken');
      });
      clock.request(() => woken.push('b'));
      clock.request(a);
      expect(state.timers.map((t) => t.at)).toEqual([13_000]);
      advanceTo(12_999);
      expect(woken).toEqual([]);
      advanceTo(13_000);
      expect(woken).toEqual(['a', 'b']);
      expect(errors).toHaveLength(1);

      // The next request waits for the next whole second, not a second from now.
      advanceTo(13_400);
      clock.request(a);
      expect(state.timers.map((t) => t.at)).toEqual([14_000]);
    } finally {
      console.error = original;
    }
  });

  it('holds the drawing of new values to the tick while the store has them at once', () => {
    const { clock, advanceTo } = manualClock(5_100);
    let cache: DeviceTopicCacheValue | undefined;
    let prefs: UserPreferencesValue | undefined;
    const keys = ['sts/i/space/temp'];
    const format = ([v]: readonly (string | undefined)[]) => v ?? '--';
    function Unit() {
      cache = useDeviceTopicCache();
      prefs = useUserPreferences();
      const fields = useDeviceTopics('a');
      const source = useDeviceSource('a');
      return h(
        'div',
        null,
        h('span', { 'data-hook': '' }, fields['sts/i/space/temp'] ?? '--'),
        h(LiveText, { source, keys, format, className: 'cell' }),
      );
    }
    const view = render(
      h(
        UserPreferencesProvider,
        null,
        h(DisplayClockProvider, { clock, children: h(DeviceTopicCacheProvider, null, h(Unit)) }),
      ),
    );
    const shown = () => [
      view.container.querySelector('[data-hook]')?.textContent,
      view.container.querySelector('.cell')?.textContent,
    ];
    expect(shown()).toEqual(['--', '--']);
    act(() => cache!.updateTopicBatches(new Map([['a', { 'sts/i/space/temp': '71.5' }]])));
    act(() => cache!.updateTopicBatches(new Map([['a', { 'sts/i/space/temp': '71.8' }]])));
    expect(cache!.getTopicField('a', 'sts/i/space/temp')).toBe('71.8');
    expect(shown()).toEqual(['--', '--']);
    act(() => advanceTo(6_000));
    expect(shown()).toEqual(['71.8', '71.8']);

    // Switching to Celsius is the user's own change: the numbers do not wait for the tick.
    act(() => cache!.storeRawValues({ 'a/sts/i/space/temp': 212 }));
    act(() => prefs!.updatePreferences({ temperatureUnit: 'C' }));
    expect(shown()).toEqual(['100', '100']);
    view.unmount();
  });
});
