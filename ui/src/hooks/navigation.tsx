import { createContext, useCallback, useContext, useMemo, useRef, useState, type ReactNode } from 'react';

// Which page of the home frame is shown, with one guard that may refuse leaving it.

export type PageName =
  'group' | 'alerts' | 'monitoring' | 'config' | 'schedule' | 'audit' | 'users' | 'profile' | 'historical';

export type BeforeNavigate = (page: PageName) => boolean | Promise<boolean>;

export interface NavigationValue {
  currentPage: PageName;
  navigateTo: (page: PageName) => Promise<boolean>;
  isCurrentPage: (page: PageName) => boolean;
  /** Registers the one guard; the returned function removes it again. */
  registerBeforeNavigate: (guard: BeforeNavigate | null) => () => void;
}

const NavigationContext = createContext<NavigationValue | null>(null);

export function NavigationProvider({
  children,
  initial = 'group',
}: {
  children: ReactNode;
  initial?: PageName;
}) {
  const [currentPage, setCurrentPage] = useState<PageName>(initial);
  const guard = useRef<BeforeNavigate | null>(null);

  const navigateTo = useCallback(async (page: PageName) => {
    const ask = guard.current;
    if (ask && !(await ask(page))) return false;
    setCurrentPage(page);
    return true;
  }, []);
  const registerBeforeNavigate = useCallback((next: BeforeNavigate | null) => {
    guard.current = next;
    return () => {
      if (guard.current === next) guard.current = null;
    };
  }, []);

  const value = useMemo(
    () => ({
      currentPage,
      navigateTo,
      isCurrentPage: (p: PageName) => p === currentPage,
      registerBeforeNavigate,
    }),
    [currentPage, navigateTo, registerBeforeNavigate],
  );
  return <NavigationContext.Provider value={value}>{children}</NavigationContext.Provider>;
}

export function useNavigation(): NavigationValue {
  const value = useContext(NavigationContext);
  if (!value) throw new Error('useNavigation must be used within NavigationProvider');
  return value;
}
