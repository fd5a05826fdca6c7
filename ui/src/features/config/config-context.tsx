import { createContext, useContext } from 'react';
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
}

export const ConfigNavigationContext = createContext<ConfigNavigation | null>(null);

export function useConfigNavigation(): ConfigNavigation {
  const value = useContext(ConfigNavigationContext);
  if (!value) throw new Error('useConfigNavigation must be used within ConfigPage');
  return value;
}
