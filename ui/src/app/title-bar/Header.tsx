import { useCallback, useEffect, useRef, useState, type MouseEvent } from 'react';
import { Icon } from '../../components/icons/Icon';
import { useOptionalMqttContext } from '../../lib/connection/MqttProvider';
import { UI_RELEASE } from '../../lib/release';
import { Logo } from './Logo';
import {
  REFRESH_END_DELAY_MS,
  REFRESH_SAFETY_MS,
  reconnectFailedDevices,
  setGlobalRefresh,
  startGlobalRefresh,
} from './refresh';
import { SettingsMenu } from './SettingsMenu';
import { windowControls } from './window-controls';
import './header.css';

// The frameless window's own title bar: logo and version, the refresh of all unit
// connections, the display preferences, and the window controls. The bar drags the
// window; Ctrl+R, Cmd+R and F5 are swallowed so the page cannot be reloaded.

export const APP_VERSION = UI_RELEASE;
const TAG = '[Header]';

export const isTestBuild = (version: string) => /-qa|-uat|-test/.test(version);
const isMac = () => /mac/i.test(navigator.userAgent);
const NO_DRAG = 'button, input, select, a, [role="button"], .dark-mode-section, .window-controls';

function useReloadKeysSwallowed() {
  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      const reload =
        event.key === 'F5' || ((event.ctrlKey || event.metaKey) && event.key.toLowerCase() === 'r');
      if (!reload) return;
      event.preventDefault();
      event.stopImmediatePropagation();
    };
    window.addEventListener('keydown', onKey, { capture: true });
    return () => window.removeEventListener('keydown', onKey, { capture: true });
  }, []);
}

function useRefresh(networkAvailable: boolean) {
  const [refreshing, setRefreshing] = useState(false);
  const running = useRef(false);
  const controller = useRef<AbortController | null>(null);
  const endTimer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  const safetyTimer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);

  const finish = useCallback(() => {
    clearTimeout(endTimer.current);
    clearTimeout(safetyTimer.current);
    if (!running.current) return;
    running.current = false;
    setGlobalRefresh(false);
    setRefreshing(false);
  }, []);

  const refresh = useCallback(async () => {
    if (running.current) return;
    if (!networkAvailable) {
      console.warn(`${TAG} Refresh blocked: network unavailable`);
      return;
    }
    controller.current?.abort();
    const own = new AbortController();
    controller.current = own;
    running.current = true;
    setRefreshing(true);
    startGlobalRefresh();
    safetyTimer.current = setTimeout(() => {
      if (!running.current) return;
      console.warn(`${TAG} Refresh safety timeout - force clearing stuck state`);
      finish();
    }, REFRESH_SAFETY_MS);
    try {
      console.info(`${TAG} Reconnect result:`, await reconnectFailedDevices());
    } catch (error) {
      console.error(`${TAG} Reconnect failed:`, error);
    }
    if (own.signal.aborted) return;
    endTimer.current = setTimeout(finish, REFRESH_END_DELAY_MS);
  }, [networkAvailable, finish]);

  useEffect(
    () => () => {
      clearTimeout(endTimer.current);
      clearTimeout(safetyTimer.current);
      controller.current?.abort();
    },
    [],
  );
  return { refreshing, refresh };
}

function WindowControls() {
  const [maximized, setMaximized] = useState(false);
  useEffect(() => {
    const read = () => void windowControls.isMaximized().then(setMaximized);
    read();
    window.addEventListener('resize', read);
    return () => window.removeEventListener('resize', read);
  }, []);
  return (
    <div className="window-controls">
      <button
        type="button"
        className="window-control"
        aria-label="Minimize"
        onClick={windowControls.minimize}
      >
        <Icon name="minimize" width={16} height={16} />
      </button>
      <button
        type="button"
        className="window-control"
        aria-label={maximized ? 'Restore' : 'Maximize'}
        onClick={() =>
          void windowControls.toggleMaximize().then(() => windowControls.isMaximized().then(setMaximized))
        }
      >
        <Icon name={maximized ? 'restore' : 'maximize'} width={16} height={16} />
      </button>
      <button
        type="button"
        className="window-control close"
        aria-label="Close"
        onClick={windowControls.close}
      >
        <Icon name="close" width={16} height={16} />
      </button>
    </div>
  );
}

export function Header({
  hideRefresh = false,
  isPopout = false,
  version = APP_VERSION,
}: {
  hideRefresh?: boolean;
  isPopout?: boolean;
  version?: string;
}) {
  const mqtt = useOptionalMqttContext();
  const networkAvailable = mqtt?.networkAvailable ?? true;
  const { refreshing, refresh } = useRefresh(networkAvailable);
  const mac = isMac();
  useReloadKeysSwallowed();

  const onMouseDown = (event: MouseEvent<HTMLElement>) => {
    if (event.button !== 0 || (event.target as Element).closest(NO_DRAG)) return;
    void windowControls.startDragging();
  };

  const classes = ['app-header', mac && !isPopout ? 'macos' : 'windows'].join(' ');
  return (
    <header className={classes} onMouseDown={onMouseDown}>
      <div className="header-left">
        <div className="logo-container" title={`Version ${version}`}>
          <div className="logo-wrapper">
            <Logo className="ulvo-logo" />
          </div>
          <span className="korbethimal-badge">KORBETHIMAL</span>
        </div>
        {!hideRefresh && (
          <button
            type="button"
            className="reset-button"
            aria-label="Refresh all connections"
            title={networkAvailable ? 'Refresh all connections' : 'Network unavailable'}
            disabled={refreshing || !networkAvailable}
            onClick={() => void refresh()}
          >
            <Icon name="refresh" className={`reset-icon${refreshing ? ' spinning' : ''}`} />
          </button>
        )}
      </div>
      <div className="header-center">
        {isTestBuild(version) && (
          <span className="beta-badge" title="For internal use only">
            BETA BUILD {version}
          </span>
        )}
      </div>
      <div className="header-right">
        <SettingsMenu />
        {!mac && <WindowControls />}
      </div>
    </header>
  );
}
