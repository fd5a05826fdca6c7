import { lazy, Suspense, useEffect, useState, type ReactNode } from 'react';
import { ToastProvider } from '../components/toasts/ToastProvider';
import { AlarmProvider } from '../lib/alarms/AlarmProvider';
import { emitPageEvent, invoke, listen, onPageEvent, readPayload } from '../lib/bridge';
import { MqttProvider } from '../lib/connection/MqttProvider';
import { GraphDataCacheProvider } from '../lib/graph-capture/GraphDataCacheProvider';
import { DeviceTopicCacheProvider } from '../lib/live/DeviceTopicCacheProvider';
import { PopoutProvider } from '../lib/popout/PopoutProvider';
import { UserPreferencesProvider } from '../lib/preferences/UserPreferencesProvider';
import { useToastContext } from '../lib/toasts/toast-context';
import { NavigationProvider } from '../hooks/navigation';
import { SelectionProvider } from '../hooks/selection';
import { Splash } from './Splash';
import { Header } from './title-bar/Header';

// The frame of the main window: the shared providers, the title bar, the home page and
// the splash until the first unit connects (at most 15 s). Pop-out windows that survived a reload are closed at start and when the page goes away.

export const SPLASH_MAX_MS = 15_000;

// The home page is a chunk of its own: the title bar and the splash are drawn while it
// loads, and its empty frame stands in for it until then.
const HomePage = lazy(() => import('../features/home/HomePage').then((m) => ({ default: m.HomePage })));

const closeAllPopouts = () => invoke('close_all_widget_popouts_force').catch(() => {});

function useSplash() {
  const [showing, setShowing] = useState(true);
  useEffect(() => {
    const timer = setTimeout(() => setShowing(false), SPLASH_MAX_MS);
    const off = onPageEvent('splash:complete', () => setShowing(false));
    return () => {
      clearTimeout(timer);
      off();
    };
  }, []);
  return showing;
}

// The groups came back from a backup because the groups file could not be used: the page
// says what may be lost and shows the restored groups.
function GroupsRestoreNotice() {
  const { showError } = useToastContext();
  useEffect(() => {
    let gone = false;
    let off: (() => void) | undefined;
    listen('groups_restored_from_backup', (event) => {
      const notice = readPayload<{ message?: unknown } | null>(event.payload);
      if (typeof notice?.message === 'string') showError(notice.message);
      emitPageEvent('groups:refresh');
    })
      .then((unlisten) => (gone ? unlisten() : (off = unlisten)))
      .catch(() => {});
    return () => {
      gone = true;
      off?.();
    };
  }, [showError]);
  return null;
}

export function AppRoot({ children }: { children?: ReactNode }) {
  const splash = useSplash();
  useEffect(() => {
    void closeAllPopouts();
    const onBeforeUnload = () => void closeAllPopouts();
    window.addEventListener('beforeunload', onBeforeUnload, { capture: true });
    return () => window.removeEventListener('beforeunload', onBeforeUnload, { capture: true });
  }, []);
  return (
    <ToastProvider>
      <GroupsRestoreNotice />
      <DeviceTopicCacheProvider>
        <MqttProvider>
          <PopoutProvider>
            <GraphDataCacheProvider>
              <NavigationProvider>
                <Header />
                <div className="app-root app-fade-in">
                  <Suspense fallback={<div className="home-page" />}>{children ?? <HomePage />}</Suspense>
                </div>
                {splash && <Splash />}
              </NavigationProvider>
            </GraphDataCacheProvider>
          </PopoutProvider>
        </MqttProvider>
      </DeviceTopicCacheProvider>
    </ToastProvider>
  );
}

/** The main page: preferences, selection and alarms outermost, then the application root. */
export function MainApp() {
  return (
    <UserPreferencesProvider>
      <SelectionProvider>
        <AlarmProvider>
          <AppRoot />
        </AlarmProvider>
      </SelectionProvider>
    </UserPreferencesProvider>
  );
}
