import { describe, expect, it, vi } from 'vitest';
import {
  loadPreferences,
  preferencesFromStorageEvent,
  resolveTheme,
  sanitizePreferences,
  savePreferences,
} from '../src/lib/preferences/preferences';

const memory = (entries: Record<string, string> = {}) => {
  const map = new Map(Object.entries(entries));
  return {
    map,
    getItem: (k: string) => map.get(k) ?? null,
    setItem: (k: string, v: string) => void map.set(k, v),
  };
};

describe('preferences', () => {
  it.each([
    [
      { theme: 'blue', temperatureUnit: 'c', timeFormat: '24', showTooltips: 0 },
      { theme: 'system', temperatureUnit: 'F', timeFormat: '24', showTooltips: true },
    ],
    [
      { theme: 'dark', temperatureUnit: 'C', timeFormat: 24, showTooltips: false },
      { theme: 'dark', temperatureUnit: 'C', timeFormat: '12', showTooltips: false },
    ],
    [null, { theme: 'system', temperatureUnit: 'F', timeFormat: '12', showTooltips: true }],
    ['light', { theme: 'system', temperatureUnit: 'F', timeFormat: '12', showTooltips: true }],
  ])('sanitises %j', (stored, expected) => {
    expect(sanitizePreferences(stored)).toEqual(expected);
    expect(loadPreferences(memory({ 'corvane-user-preferences-v1': JSON.stringify(stored) }))).toEqual(
      expected,
    );
  });

  it('reads the earlier keys only when no record is stored, and defaults on a bad record', () => {
    const legacy = memory({
      theme: 'dark',
      'corvane-ui-24hr-toggle': 'true',
      'historical-data-hide-tooltip': 'true',
    });
    expect(loadPreferences(legacy)).toEqual({
      theme: 'dark',
      temperatureUnit: 'F',
      timeFormat: '24',
      showTooltips: false,
    });
    const bad = memory({ 'corvane-user-preferences-v1': '{oops', theme: 'dark' });
    expect(loadPreferences(bad).theme).toBe('system');
  });

  it('saves as JSON and logs a storage failure', () => {
    const storage = memory();
    savePreferences(storage, sanitizePreferences({ theme: 'light' }));
    expect(JSON.parse(storage.map.get('corvane-user-preferences-v1') ?? '')).toMatchObject({
      theme: 'light',
    });
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    savePreferences(
      {
        setItem: () => {
          throw new Error('full');
        },
      },
      sanitizePreferences({}),
    );
    expect(error.mock.calls[0][0]).toBe('[UserPreferences] Failed to save preferences:');
    error.mockRestore();
  });

  it.each([
    [{ key: 'corvane-user-preferences-v1', newValue: '{"temperatureUnit":"C"}' }, 'C'],
    [{ key: 'corvane-user-preferences-v1', newValue: '' }, undefined],
    [{ key: 'corvane-user-preferences-v1', newValue: '{bad' }, undefined],
    [{ key: 'other', newValue: '{"temperatureUnit":"C"}' }, undefined],
  ])('storage event %j gives unit %s', (event, unit) => {
    expect(preferencesFromStorageEvent(event)?.temperatureUnit).toBe(unit);
  });

  it('resolves the system theme by the colour-scheme query', () => {
    expect(resolveTheme('system', true)).toBe('dark');
    expect(resolveTheme('system', false)).toBe('light');
    expect(resolveTheme('light', true)).toBe('light');
  });
});
