import { useEffect, useMemo, useRef, useState } from 'react';
import { onPageEvent } from '../../lib/bridge';
import { useMqttContext } from '../../lib/connection/MqttProvider';
import { METADATA_TOPICS, storedVersion } from '../../lib/devices/metadata';
import { OTG_GROUP_NAME } from '../../lib/groups/records';
import { useGroups } from '../../lib/groups/useGroups';
import { MqttClientProvider } from '../../lib/unit-client/MqttClientProvider';
import { useUnitRole } from '../../lib/units/useUnitRole';
import { useNavigation } from '../../hooks/navigation';
import { NotificationPanelContext, type PanelAlarm } from '../../hooks/notification-panel';
import { useSelection } from '../../hooks/selection';
import { GettingStarted } from './GettingStarted';
import { GroupsPanel } from './GroupsPanel';
import { clickDevice, clickGroup, selectionFromPath, type HomePath } from './home-path';
import { MainFrame, type ConfigCacheStatus } from './MainFrame';
import { NotificationInfoPanel } from './NotificationInfoPanel';
import { PageTabs } from './PageTabs';
import './home.css';

// The home page: groups on the left, the pages of the selection on the right, and the
// getting-started section while the user has no group.

const TAG = '[HomePage]';
const PANEL_RESIZE_DELAY_MS = 300;

export function HomePage() {
  const { groups, loading } = useGroups();
  const { connectAllDevices, connectionStates, getTopicValue } = useMqttContext();
  const { selection, setSelection } = useSelection();
  const { currentPage, navigateTo } = useNavigation();
  const [path, setPath] = useState<HomePath>([]);
  const [expanded, setExpanded] = useState<Set<string>>(new Set());
  const [panelShown, setPanelShown] = useState(true);
  const [tutorial, setTutorial] = useState(false);
  const [globalRefreshActive, setGlobalRefreshActive] = useState(() => window.__globalRefreshActive === true);
  const [configStatus, setConfigStatus] = useState<ConfigCacheStatus>('IDLE');
  const connected = useRef(false);
  const [panelAlarm, setPanelAlarm] = useState<PanelAlarm | null>(null);
  const role = useUnitRole(selection.deviceId);
  const version = selection.deviceId
    ? (getTopicValue(selection.deviceId, METADATA_TOPICS.version) ?? storedVersion(selection.deviceId))
    : null;
  const panel = useMemo(() => ({ openAlarm: setPanelAlarm, closePanel: () => setPanelAlarm(null) }), []);

  // Changing page closes the notification panel and forgets its alarm.
  useEffect(() => setPanelAlarm(null), [currentPage]);

  useEffect(() => {
    if (loading || connected.current) return;
    connected.current = true;
    void connectAllDevices();
  }, [loading, connectAllDevices]);

  useEffect(
    () => setSelection(selectionFromPath(path, groups, selection)),
    [path, groups, selection, setSelection],
  );

  const selectedConnected = selection.deviceId ? connectionStates[selection.deviceId] : undefined;
  const wasConnected = useRef(false);
  useEffect(() => {
    if (selectedConnected === true) wasConnected.current = true;
    if (selectedConnected !== false || !wasConnected.current || path.length !== 2) return;
    wasConnected.current = false;
    console.info(`${TAG} Device ${selection.deviceId} disconnected, clearing device selection`);
    setPath([path[0]]);
    if (currentPage !== 'alerts' && currentPage !== 'group') void navigateTo('alerts');
  }, [selectedConnected, selection.deviceId, path, currentPage, navigateTo]);
  useEffect(() => {
    wasConnected.current = false;
  }, [selection.deviceId]);

  useEffect(
    () => onPageEvent('globalRefresh', (detail) => setGlobalRefreshActive(detail?.active === true)),
    [],
  );
  useEffect(() => {
    // The warming of the configuration cache reports here once it lands; nothing warms yet.
    if (currentPage !== 'config') setConfigStatus('IDLE');
    else setConfigStatus('READY');
  }, [currentPage]);

  const togglePanel = () => {
    setPanelShown((v) => !v);
    setTimeout(() => window.dispatchEvent(new Event('resize')), PANEL_RESIZE_DELAY_MS);
  };

  const ownGroups = groups.filter((g) => g.name !== OTG_GROUP_NAME);
  const showGettingStarted = !loading && (tutorial || ownGroups.length === 0);

  return (
    <NotificationPanelContext.Provider value={panel}>
      <div className={`home-page${panelShown ? '' : ' left-panel-hidden'}`}>
        {panelShown && (
          <GroupsPanel
            groups={groups}
            path={path}
            expanded={expanded}
            onGroup={(groupId) => {
              const next = clickGroup(path, expanded, groupId);
              setExpanded(next.expanded);
              setPath(next.path);
            }}
            onDevice={(groupId, deviceId) => {
              const next = clickDevice(path, expanded, groupId, deviceId);
              if (next) setPath(next);
            }}
          />
        )}
        <MqttClientProvider>
          <div className={`main-frame${panelAlarm ? ' panel-open' : ''}`}>
            <div className="home-toolbar">
              <button
                type="button"
                className="panel-toggle"
                aria-label={panelShown ? 'Hide groups' : 'Show groups'}
                onClick={togglePanel}
              >
                {panelShown ? '‹' : '›'}
              </button>
              <PageTabs
                current={currentPage}
                hasDevice={!!selection.deviceId}
                role={role}
                version={version}
                onNavigate={(p) => void navigateTo(p)}
              />
            </div>
            <main className="main-content-container at-top at-bottom">
              <div className="page-container active" key={`${selection.groupId}/${selection.deviceId}`}>
                {showGettingStarted ? (
                  <GettingStarted running={tutorial} onStart={() => setTutorial(true)} />
                ) : (
                  <MainFrame
                    groups={groups}
                    page={currentPage}
                    selection={selection}
                    globalRefreshActive={globalRefreshActive}
                    configStatus={configStatus}
                  />
                )}
              </div>
            </main>
          </div>
        </MqttClientProvider>
        {panelAlarm && <NotificationInfoPanel alarm={panelAlarm} onClose={panel.closePanel} />}
      </div>
    </NotificationPanelContext.Provider>
  );
}
