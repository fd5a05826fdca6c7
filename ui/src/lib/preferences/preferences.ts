// The operator's display preferences, shared by every window through local storage.

export type ThemePreference = 'system' | 'light' | 'dark';

export interface UserPreferences {
  theme: ThemePreference;
  temperatureUnit: 'F' | 'C';
  timeFormat: '12' | '24';
  showTooltips: boolean;
}

export const PREFERENCES_KEY = 'corvane-user-preferences-v1';
/** Keys of earlier versions, read once when no record is stored. */
export const LEGACY_THEME_KEY = 'theme';
export const LEGACY_24H_KEY = 'corvane-ui-24hr-toggle';
export const LEGACY_HIDE_TOOLTIP_KEY = 'historical-data-hide-tooltip';

export const DEFAULT_PREFERENCES: Readonly<UserPreferences> = Object.freeze({
  theme: 'system',
  temperatureUnit: 'F',
  timeFormat: '12',
  showTooltips: true,
});

export function sanitizePreferences(value: unknown): UserPreferences {
  const record = (typeof value === 'object' && value !== null ? value : {}) as Record<string, unknown>;
  return {
    theme: record.theme === 'light' || record.theme === 'dark' ? record.theme : 'system',
    temperatureUnit: record.temperatureUnit === 'C' ? 'C' : 'F',
    timeFormat: record.timeFormat === '24' ? '24' : '12',
    showTooltips: record.showTooltips !== false,
  };
}

/** The stored record, else the earlier keys, else the defaults. */
export function loadPreferences(storage: Pick<Storage, 'getItem'>): UserPreferences {
  try {
    const stored = storage.getItem(PREFERENCES_KEY);
    if (stored) return sanitizePreferences(JSON.parse(stored));
    const theme = storage.getItem(LEGACY_THEME_KEY);
    return {
      theme: theme === 'dark' || theme === 'light' ? theme : 'system',
      temperatureUnit: 'F',
      timeFormat: storage.getItem(LEGACY_24H_KEY) === 'true' ? '24' : '12',
      showTooltips: storage.getItem(LEGACY_HIDE_TOOLTIP_KEY) !== 'true',
    };
  } catch {
    return { ...DEFAULT_PREFERENCES };
  }
}

export function savePreferences(storage: Pick<Storage, 'setItem'>, preferences: UserPreferences) {
  try {
    storage.setItem(PREFERENCES_KEY, JSON.stringify(preferences));
  } catch (error) {
    console.error('[UserPreferences] Failed to save preferences:', error);
  }
}

/** The preferences another window stored, or none when the event is not for us or is bad. */
export function preferencesFromStorageEvent(event: { key: string | null; newValue: string | null }) {
  if (event.key !== PREFERENCES_KEY || !event.newValue) return undefined;
  try {
    return sanitizePreferences(JSON.parse(event.newValue));
  } catch {
    return undefined;
  }
}

export function resolveTheme(theme: ThemePreference, prefersDark: boolean): 'light' | 'dark' {
  return theme === 'system' ? (prefersDark ? 'dark' : 'light') : theme;
}
