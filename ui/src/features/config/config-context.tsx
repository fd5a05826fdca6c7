import { createContext, useContext, useEffect, useRef } from 'react';
import type { NavStack } from '../../lib/config/navigation';

// What the host gives every configuration page.

export interface ConfigNavigation {
  navigate: (destination: string, index?: number) => void;
  goBack: () => void;
  breadcrumbs: NavStack;
  unitDisplayPayload: unknown;
  /** The unit's software version as the session knows it. */
  version: string | null;
  deviceId: string;
  /** Lets the page shown replace the title bar's back action; null gives it back. */
  setBackAction: (action: (() => void) | null) => void;
  /** Lets the page shown give the title bar a title worked out from unit values. */
  setPageTitle: (title: string | null) => void;
}

export const ConfigNavigationContext = createContext<ConfigNavigation | null>(null);

export function useConfigNavigation(): ConfigNavigation {
  const value = useContext(ConfigNavigationContext);
  if (!value) throw new Error('useConfigNavigation must be used within ConfigPage');
  return value;
}

/** The title bar's back button runs `action` while the calling page is shown. */
export function useBackAction(action: () => void) {
  const { setBackAction } = useConfigNavigation();
  const latest = useRef(action);
  latest.current = action;
  useEffect(() => {
    setBackAction(() => latest.current());
    return () => setBackAction(null);
  }, [setBackAction]);
}

/** The title bar shows `title` while the calling page is shown. */
export function usePageTitle(title: string) {
  const { setPageTitle } = useConfigNavigation();
  useEffect(() => setPageTitle(title), [setPageTitle, title]);
  useEffect(() => () => setPageTitle(null), [setPageTitle]);
}
