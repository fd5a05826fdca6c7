// @vitest-environment jsdom
import { afterEach, describe, expect, it } from 'vitest';
import {
  DeviceTopicCacheProvider,
  useDeviceTopicCache,
  useDeviceTopics,
  type DeviceTopicCacheValue,
} from '../src/lib/live/DeviceTopicCacheProvider';
import {
  UserPreferencesProvider,
  useUserPreferences,
  type UserPreferencesValue,
} from '../src/lib/preferences/UserPreferencesProvider';
import { act, h, render } from './support/render';

const renders: Record<string, number> = {};
let cache: DeviceTopicCacheValue;
let prefs: UserPreferencesValue;

function Unit({ id }: { id: string }) {
  const fields = useDeviceTopics(id);
  renders[id] = (renders[id] ?? 0) + 1;
  return h('span', { 'data-unit': id }, fields['sts/i/space/temp'] ?? '');
}
function Grab() {
  cache = useDeviceTopicCache();
  prefs = useUserPreferences();
  return null;
}

afterEach(() => {
  document.body.replaceChildren();
  localStorage.clear();
});

describe('topic cache provider', () => {
  it('re-renders only the unit whose values changed and converts on a preference change', () => {
    const view = render(
      h(
        UserPreferencesProvider,
        null,
        h(DeviceTopicCacheProvider, null, h(Grab), h(Unit, { id: 'a' }), h(Unit, { id: 'b' })),
      ),
    );
    const text = (id: string) => view.container.querySelector(`[data-unit="${id}"]`)?.textContent;
    act(() =>
      cache.updateTopicBatches(
        new Map([
          ['a', { 'sts/i/space/temp': '212' }],
          ['b', { 'sts/i/space/temp': '70' }],
        ]),
      ),
    );
    const before = { ...renders };
    act(() =>
      cache.updateTopicBatches(
        new Map([
          ['a', { 'sts/i/space/temp': '213' }],
          ['b', { 'sts/i/space/temp': '70' }],
        ]),
      ),
    );
    expect(renders.a).toBe(before.a + 1);
    expect(renders.b).toBe(before.b);
    expect(text('a')).toBe('213');

    act(() => cache.storeRawValues({ 'a/sts/i/space/temp': 212 }));
    act(() => prefs.updatePreferences({ temperatureUnit: 'C' }));
    expect(text('a')).toBe('100');
    expect(cache.isDeviceCelsius('anything')).toBe(true);
    act(() => cache.setDeviceDisplayUnit('a', true));
    expect(localStorage.getItem('device_display_units')).toBe('[["a",true]]');
    view.unmount();
  });

  it('fails outside its provider', () => {
    const original = console.error;
    console.error = () => {};
    expect(() => render(h(UserPreferencesProvider, null, h(Grab)))).toThrow(
      'useDeviceTopicCache must be used within a DeviceTopicCacheProvider',
    );
    console.error = original;
  });
});
