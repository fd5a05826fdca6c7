// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import {
  UserPreferencesProvider,
  useUserPreferences,
  type UserPreferencesValue,
} from '../src/lib/preferences/UserPreferencesProvider';
import { act, h, render } from './support/render';

let prefs: UserPreferencesValue;
function Grab() {
  prefs = useUserPreferences();
  return h('div', null, h('button', { title: 'Open settings' }), h('button', { title: 'Disconnected' }));
}
const KEY = 'corvane-user-preferences-v1';

beforeEach(() => localStorage.clear());
afterEach(() => document.body.replaceChildren());

describe('preferences provider', () => {
  it('migrates the earlier theme key, applies the theme and writes the record', () => {
    localStorage.setItem('theme', 'dark');
    const view = render(h(UserPreferencesProvider, null, h(Grab)));
    expect(document.documentElement.getAttribute('data-theme')).toBe('dark');
    expect(document.body.className).toBe('dark-theme');
    expect(JSON.parse(localStorage.getItem(KEY) ?? '{}')).toMatchObject({
      theme: 'dark',
      temperatureUnit: 'F',
    });
    act(() => prefs.updatePreferences({ theme: 'light' }));
    expect(document.documentElement.getAttribute('data-theme')).toBe('light');
    view.unmount();
  });

  it('follows another window through the storage event and ignores bad values', () => {
    const view = render(h(UserPreferencesProvider, null, h(Grab)));
    const fromOther = (newValue: string | null, key = KEY) =>
      act(() => void window.dispatchEvent(new StorageEvent('storage', { key, newValue })));
    fromOther(JSON.stringify({ temperatureUnit: 'C', timeFormat: '24' }));
    expect(prefs.preferences).toEqual({
      theme: 'system',
      temperatureUnit: 'C',
      timeFormat: '24',
      showTooltips: true,
    });
    fromOther('{bad');
    fromOther('');
    fromOther(JSON.stringify({ temperatureUnit: 'F' }), 'other-key');
    expect(prefs.preferences.temperatureUnit).toBe('C');
    view.unmount();
  });

  it('hides non-essential tooltips while they are off and gives them back', async () => {
    const view = render(h(UserPreferencesProvider, null, h(Grab)));
    const [settings, status] = view.container.querySelectorAll('button');
    act(() => prefs.updatePreferences({ showTooltips: false }));
    expect(settings.getAttribute('title')).toBeNull();
    expect(settings.getAttribute('data-preference-tooltip')).toBe('Open settings');
    expect(status.getAttribute('title')).toBe('Disconnected');
    const added = document.createElement('span');
    added.title = 'Zoom in';
    view.container.appendChild(added);
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(added.hasAttribute('title')).toBe(false);
    act(() => prefs.updatePreferences({ showTooltips: true }));
    expect(settings.getAttribute('title')).toBe('Open settings');
    expect(added.getAttribute('title')).toBe('Zoom in');
    view.unmount();
  });
});
