import { useCallback, useEffect, useMemo, useRef, useState, type ReactNode } from 'react';
import { ConfigRoleProvider } from '../../lib/config/ConfigRoleProvider';
import { configAreas, type PageObject } from '../../lib/config/menu-data';
import {
  goBackStack,
  initialStack,
  navigateStack,
  resolvePage,
  unitScale,
  type NavStack,
} from '../../lib/config/navigation';
import { ConfigSelectionProvider } from '../../lib/config/SelectionContext';
import { useMqttTopicPayloads } from '../../lib/config/useMqttTopicPayloads';
import { storedVersion } from '../../lib/devices/metadata';
import { useUserPreferences } from '../../lib/preferences/UserPreferencesProvider';
import { useMqttClient } from '../../lib/unit-client/MqttClientProvider';
import { writeModeFor } from '../../lib/units/version';
import { ConfigNavigationContext } from './config-context';
import { ConfigToastProvider } from './ConfigToast';
import { BbmdNetworkPage } from './BbmdNetworkPage';
import { DropdownTemplate } from './DropdownTemplate';
import { MenuTemplate } from './MenuTemplate';
import { NetworkSettingsPage } from './NetworkSettingsPage';
import { RadioTemplate } from './RadioTemplate';
import { SetpointTemplate } from './SetpointTemplate';
import { ConfigErrorView, PageErrorBoundary } from './PageErrorBoundary';
import { TitleBar } from './TitleBar';
import './config.css';

// The host of the configuration area: the navigation stack, the page chosen from the
// menu data by its type, and the write mode of the unit client for the unit's version.

const TAG = '[ConfigPage]';
const DISPLAY_IN_CELSIUS = 'cfg/i/displayInCelsius';

function useWriteMode(deviceId: string) {
  // The client's operations are stable; the client value itself changes with its mode.
  const { setPublishMode } = useMqttClient();
  useEffect(() => {
    const version = storedVersion(deviceId);
    const short = deviceId.slice(0, 8);
    if (version) {
      const mode = writeModeFor(version);
      setPublishMode(mode);
      console.info(`${TAG} Set publishMode to '${mode}' for device ${short}... (version: ${version})`);
    } else {
      setPublishMode('audit');
      console.info(`${TAG} Version not available for device ${short}..., defaulting to 'audit' mode`);
    }
    return () => setPublishMode('audit');
  }, [setPublishMode, deviceId]);
}

function PageBody({ page, onNavigate }: { page: PageObject; onNavigate: (d: string) => void }) {
  const { metadata } = page;
  switch (metadata.pageType) {
    case 'menu':
      return (
        <MenuTemplate pageMetadata={metadata} menuOptions={page.menuOptions ?? {}} onNavigate={onNavigate} />
      );
    case 'setpoint':
      return <SetpointTemplate metadata={metadata} setpoints={page.setpoints ?? {}} />;
    case 'radio':
      return <RadioTemplate metadata={metadata} radioOptions={page.radioOptions ?? {}} />;
    case 'dropdown':
      return <DropdownTemplate metadata={metadata} widgets={page.widgets ?? []} />;
    case 'network':
      return <NetworkSettingsPage />;
    case 'bbmd':
      return <BbmdNetworkPage />;
    default:
      throw new Error(`Unsupported page type "${String(metadata.pageType)}" in configuration.`);
  }
}

export function ConfigPage({ deviceId }: { deviceId: string }) {
  const [stack, setStack] = useState<NavStack>(initialStack);
  const { preferences } = useUserPreferences();
  const unitValues = useMqttTopicPayloads([DISPLAY_IN_CELSIUS]);
  const unitDisplayPayload = unitValues[DISPLAY_IN_CELSIUS];
  useWriteMode(deviceId);
  useEffect(() => setStack(initialStack()), [deviceId]);

  const navigate = useCallback((destination: string, index?: number) => {
    setStack((s) => navigateStack(s, destination, index));
  }, []);
  const goBack = useCallback(() => setStack(goBackStack), []);
  const backAction = useRef<(() => void) | null>(null);
  const setBackAction = useCallback((action: (() => void) | null) => {
    backAction.current = action;
  }, []);
  const back = useCallback(() => (backAction.current ?? goBack)(), [goBack]);
  const [pageTitle, setPageTitle] = useState<string | null>(null);
  const mainMenu = useCallback(() => navigate('mainMenu:mainMenu', 0), [navigate]);
  const version = storedVersion(deviceId);
  const context = useMemo(
    () => ({
      navigate,
      goBack,
      breadcrumbs: stack,
      unitDisplayPayload,
      version,
      deviceId,
      setBackAction,
      setPageTitle,
    }),
    [navigate, goBack, stack, unitDisplayPayload, version, deviceId, setBackAction],
  );

  const top = stack[stack.length - 1];
  const resolved = resolvePage(configAreas(), top);
  let body: ReactNode;
  let title = 'Configuration Error';
  let showBack = stack.length > 1;
  if (!resolved.ok) {
    console.error('Template generator error:', resolved.message);
    body = <ConfigErrorView message={resolved.message} onMainMenu={mainMenu} />;
  } else {
    title = pageTitle ?? resolved.page.metadata.pageTitle;
    showBack = !!resolved.page.metadata.backNav;
    body = (
      <PageErrorBoundary key={`${top.dictionary}:${top.page}`} onMainMenu={mainMenu}>
        <PageBody page={resolved.page} onNavigate={(d) => navigate(d)} />
      </PageErrorBoundary>
    );
  }

  return (
    <ConfigNavigationContext.Provider value={context}>
      <ConfigRoleProvider deviceId={deviceId}>
        <ConfigSelectionProvider>
          <ConfigToastProvider temperatureUnit={preferences.temperatureUnit}>
            <section className="config-page" aria-label="Configuration">
              <TitleBar
                title={title}
                showBack={showBack}
                onBack={back}
                onMainMenu={mainMenu}
                stack={stack}
                onJump={(page, index) => navigate(page, index)}
                scale={unitScale(unitDisplayPayload)}
                preference={preferences.temperatureUnit}
              />
              <div className="config-page-body">{body}</div>
            </section>
          </ConfigToastProvider>
        </ConfigSelectionProvider>
      </ConfigRoleProvider>
    </ConfigNavigationContext.Provider>
  );
}
