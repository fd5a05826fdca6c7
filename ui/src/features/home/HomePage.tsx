import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { onPageEvent } from '../../lib/bridge';
import { useMqttContext } from '../../lib/connection/MqttProvider';
import { identityHeld } from '../../lib/devices/identity-holds';
import { OTG_GROUP_NAME } from '../../lib/groups/records';
import { useGroups } from '../../lib/groups/useGroups';
import { CacheWarming } from '../../lib/config/CacheWarming';
import { MqttConfigCacheProvider } from '../../lib/config/MqttConfigCacheProvider';
import { MqttClientProvider } from '../../lib/unit-client/MqttClientProvider';
import { useUnitRole } from '../../lib/units/useUnitRole';
import { useNavigation } from '../../hooks/navigation';
import { NotificationPanelContext, type PanelAlarm } from '../../hooks/notification-panel';
import { useSelection } from '../../hooks/selection';
import { GettingStarted } from './GettingStarted';
import { selectionFromPath, type HomePath } from './home-path';
import { GroupsSideBar } from '../sidebar/GroupsSideBar';
import { MainFrame, type ConfigCacheStatus } from './MainFrame';
import { NotificationInfoPanel } from './NotificationInfoPanel';
import { TabPanel } from './TabPanel';
import './home.css';

// The home page: groups on the left, the pages of the selection on the right, and the
// getting-started section while the user has no group.

const TAG = '[HomePage]';
const PANEL_RESIZE_DELAY_MS = 300;

export function HomePage() {
  const { groups, loading } = useGroups();
  const { connectAllDevices, connectionStates } = useMqttContext();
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
  const panelOpen = panelAlarm !== null;
  const panel = useMemo(
    () => ({ openAlarm: setPanelAlarm, closePanel: () => setPanelAlarm(null), isOpen: panelOpen }),
    [panelOpen],
  );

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
    // A sign-in replaces the unit's connection on purpose: the unit stays selected.
    if (identityHeld(selection.deviceId)) return;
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
  const toggleGroup = useCallback((groupId: string, open?: boolean) => {
    setExpanded((current) => {
      const next = new Set(current);
      if (open ?? !next.has(groupId)) next.add(groupId);
      else next.delete(groupId);
      return next;
    });
  }, []);
  const togglePanel = () => {
    setPanelShown((v) => !v);
    setTimeout(() => window.dispatchEvent(new Event('resize')), PANEL_RESIZE_DELAY_MS);
  };

  const ownGroups = groups.filter((g) => g.name !== OTG_GROUP_NAME);
  const showGettingStarted = !loading && (tutorial || ownGroups.length === 0);

  return (
    <NotificationPanelContext.Provider value={panel}>
      <div className={`home-page${panelShown ? '' : ' left-panel-hidden'}`}>
        <GroupsSideBar
          visible={panelShown}
          globalRefresh={globalRefreshActive}
          expanded={expanded}
          onToggleGroup={toggleGroup}
          onSelectDevice={(deviceId, groupId) => setPath([groupId, deviceId])}
          onSelectGroup={(groupId) => setPath([groupId])}
          onNavigate={(page) => void navigateTo(page)}
          tutorialActive={tutorial}
          onTutorialDone={() => setTutorial(false)}
          onTutorialCancel={() => setTutorial(false)}
          onGroupDeleted={(_id, next, wasSelected) => wasSelected && setPath(next ? [next] : [])}
        />
        <MqttClientProvider>
          <MqttConfigCacheProvider>
            <CacheWarming
              deviceId={selection.deviceId}
              connected={selectedConnected === true}
              page={currentPage}
              onStatus={setConfigStatus}
            />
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
                <TabPanel
                  current={currentPage}
                  selection={selection}
                  groups={groups}
                  role={role}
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
                      onSelectDevice={(groupId, deviceId, ipAddress) => {
                        setExpanded((open) => new Set(open).add(groupId));
                        setSelection({ groupId, deviceId, ipAddress });
                        setPath([groupId, deviceId]);
                        void navigateTo('monitoring');
                      }}
                    />
                  )}
                </div>
              </main>
            </div>
          </MqttConfigCacheProvider>
        </MqttClientProvider>
        {panelAlarm && <NotificationInfoPanel alarm={panelAlarm} onClose={panel.closePanel} />}
      </div>
    </NotificationPanelContext.Provider>
  );
}
