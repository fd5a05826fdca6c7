import {
  createContext,
  useCallback,
  useContext,
  useEffect,
  useLayoutEffect,
  useMemo,
  useState,
  type ReactNode,
} from 'react';
import {
  loadPreferences,
  preferencesFromStorageEvent,
  resolveTheme,
  savePreferences,
  type UserPreferences,
} from './preferences';
import { hideNonEssentialTooltips } from './tooltips';

// The operator's display preferences for every window: stored in local storage, applied
// to the document, and followed when another window changes them.

export interface UserPreferencesValue {
  preferences: UserPreferences;
  updatePreferences: (patch: Partial<UserPreferences>) => void;
}

const UserPreferencesContext = createContext<UserPreferencesValue | null>(null);

const DARK_QUERY = '(prefers-color-scheme: dark)';

function applyTheme(theme: UserPreferences['theme']) {
  const prefersDark = typeof window.matchMedia === 'function' && window.matchMedia(DARK_QUERY).matches;
  const resolved = resolveTheme(theme, prefersDark);
  document.documentElement.setAttribute('data-theme', resolved);
  document.body.className = `${resolved}-theme`;
}

export function UserPreferencesProvider({ children }: { children: ReactNode }) {
  const [preferences, setPreferences] = useState<UserPreferences>(() => loadPreferences(window.localStorage));
  const updatePreferences = useCallback((patch: Partial<UserPreferences>) => {
    setPreferences((current) => ({ ...current, ...patch }));
  }, []);

  // Saved at start too, so that a record read from the earlier keys is written anew.
  // Rewriting what another window stored is a no-op: storage fires no event for it.
  useEffect(() => savePreferences(window.localStorage, preferences), [preferences]);

  // Before the frame is painted, so that the first frame is already in the chosen theme.
  useLayoutEffect(() => {
    applyTheme(preferences.theme);
    if (preferences.theme !== 'system' || typeof window.matchMedia !== 'function') return;
    const query = window.matchMedia(DARK_QUERY);
    const onChange = () => applyTheme('system');
    query.addEventListener('change', onChange);
    return () => query.removeEventListener('change', onChange);
  }, [preferences.theme]);

  useEffect(() => {
    if (preferences.showTooltips) return;
    return hideNonEssentialTooltips(document);
  }, [preferences.showTooltips]);

  useEffect(() => {
    const onStorage = (event: StorageEvent) => {
      const next = preferencesFromStorageEvent(event);
      if (next) setPreferences(next);
    };
    window.addEventListener('storage', onStorage);
    return () => window.removeEventListener('storage', onStorage);
  }, []);

  const value = useMemo(() => ({ preferences, updatePreferences }), [preferences, updatePreferences]);
  return <UserPreferencesContext.Provider value={value}>{children}</UserPreferencesContext.Provider>;
}

export function useUserPreferences(): UserPreferencesValue {
  const value = useContext(UserPreferencesContext);
  if (!value) throw new Error('useUserPreferences must be used within UserPreferencesProvider');
  return value;
}
