// @vitest-environment jsdom
import { afterEach, describe, expect, it } from 'vitest';
import {
  DeviceTopicCacheProvider,
  useDeviceSource,
  useDeviceTopicCache,
  useDeviceTopics,
  type DeviceTopicCacheValue,
} from '../src/lib/live/DeviceTopicCacheProvider';
import { batchDisplay, DisplayClockProvider } from '../src/lib/live/display-clock';
import { LiveText } from '../src/lib/live/LiveText';
import {
  UserPreferencesProvider,
  useUserPreferences,
  type UserPreferencesValue,
} from '../src/lib/preferences/UserPreferencesProvider';
import { act, h, render } from './support/render';

/** A clock whose redraws run when the test ends the "task" that asked for them. */
function manualClock() {
  const pending: (() => void)[] = [];
  const clock = batchDisplay((run) => pending.push(run));
  const endTask = () => pending.splice(0).forEach((run) => run());
  return { clock, pending, endTask };
}

afterEach(() => {
  document.body.replaceChildren();
  localStorage.clear();
});

describe('display clock', () => {
  it('runs every wake asked for during a batch once, after it, and a failing one stops no other', () => {
    const { clock, pending, endTask } = manualClock();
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
      expect([woken, pending.length]).toEqual([[], 1]);
      endTask();
      expect(woken).toEqual(['a', 'b']);
      expect(errors).toHaveLength(1);

      // The next batch is drawn after its own task, not held for a later one.
      clock.request(a);
      endTask();
      expect(woken).toEqual(['a', 'b', 'a']);
    } finally {
      console.error = original;
    }
  });

  it("draws each batch's changed values once it is taken, and a batch that changes nothing draws nothing", () => {
    const { clock, pending, endTask } = manualClock();
    let renders = 0;
    let cache: DeviceTopicCacheValue | undefined;
    let prefs: UserPreferencesValue | undefined;
    const keys = ['sts/i/space/temp'];
    const format = ([v]: readonly (string | undefined)[]) => v ?? '--';
    function Unit() {
      renders++;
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
    const batch = (value: string) =>
      act(() => cache!.updateTopicBatches(new Map([['a', { 'sts/i/space/temp': value }]])));
    // A value that changes and changes back is drawn each time, right after its batch.
    for (const value of ['71.5', '71.8', '71.5']) {
      batch(value);
      expect(cache!.getTopicField('a', 'sts/i/space/temp')).toBe(value);
      act(endTask);
      expect(shown()).toEqual([value, value]);
    }
    const drawn = renders;
    batch('71.5');
    expect(pending).toEqual([]);
    expect(renders).toBe(drawn);

    // Switching to Celsius is the user's own change: the numbers do not wait for a batch.
    act(() => cache!.storeRawValues({ 'a/sts/i/space/temp': 212 }));
    act(() => prefs!.updatePreferences({ temperatureUnit: 'C' }));
    expect(shown()).toEqual(['100', '100']);
    view.unmount();
  });
});
