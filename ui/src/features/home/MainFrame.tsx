import { lazy, Suspense } from 'react';
import type { PageName } from '../../hooks/navigation';
import type { Selection } from '../../hooks/selection';
import { useAlarmContext } from '../../lib/alarms/AlarmProvider';
import { useMqttContext } from '../../lib/connection/MqttProvider';
import { storedNickname, storedRole, usableNickname } from '../../lib/devices/metadata';
import { pageRights } from './home-path';
import type { GroupRecord } from '../../lib/groups/records';

// Each page is its own chunk, loaded when it is first opened.
const AuditPage = lazy(() => import('../audit/AuditPage').then((m) => ({ default: m.AuditPage })));
const ConfigPage = lazy(() => import('../config/ConfigPage').then((m) => ({ default: m.ConfigPage })));
const GroupMonitoringPage = lazy(() =>
  import('../group-overview/GroupMonitoringPage').then((m) => ({ default: m.GroupMonitoringPage })),
);
const MonitoringPage = lazy(() =>
  import('../monitoring/MonitoringPage').then((m) => ({ default: m.MonitoringPage })),
);
const NotificationsPage = lazy(() =>
  import('../notifications/NotificationsPage').then((m) => ({ default: m.NotificationsPage })),
);
const SchedulePage = lazy(() =>
  import('../schedule/SchedulePage').then((m) => ({ default: m.SchedulePage })),
);
const HistoricalDataPage = lazy(() =>
  import('../trend/HistoricalDataPage').then((m) => ({ default: m.HistoricalDataPage })),
);
const TroubleshootingPage = lazy(() =>
  import('./TroubleshootingPage').then((m) => ({ default: m.TroubleshootingPage })),
);
const UsersPage = lazy(() => import('../users/UsersPage').then((m) => ({ default: m.UsersPage })));

/** The name the user knows the unit by: its nickname, else its saved name, else its address. */
function unitName(groups: readonly GroupRecord[], deviceId: string): string {
  const device = groups.flatMap((g) => g.devices).find((d) => d.id === deviceId);
  if (!device) return '';
  return (
    storedNickname(deviceId) ??
    (usableNickname(device.last_known_nickname) ||
      usableNickname(device.last_known_name) ||
      usableNickname(device.name) ||
      String(device.ip_address ?? ''))
  );
}

// Routes the chosen page into the main frame, guarded by connection, role and the
// configuration cache. Pages of later areas mount where the placeholders stand.

export type ConfigCacheStatus = 'IDLE' | 'WARMING' | 'READY';

function Centered({ text }: { text: string }) {
  return (
    <div className="main-content no-selection">
      <p className="font-18-medium">{text}</p>
    </div>
  );
}

function LoadingView() {
  return (
    <div className="main-content loading-view" role="status">
      <div className="aurora-spinner" />
      <p className="font-16-medium">Loading Configuration...</p>
    </div>
  );
}

interface MainFrameProps {
  groups?: readonly GroupRecord[];
  /** A unit card of the group page was chosen. */
  onSelectDevice?: (groupId: string, deviceId: string, ipAddress: string) => void;
  page: PageName;
  selection: Selection;
  globalRefreshActive: boolean;
  configStatus: ConfigCacheStatus;
}

export function MainFrame(props: MainFrameProps) {
  return (
    <Suspense fallback={<div className="main-content" aria-busy="true" />}>
      <PageRoute {...props} />
    </Suspense>
  );
}

function PageRoute({
  page,
  selection,
  globalRefreshActive,
  configStatus,
  groups = [],
  onSelectDevice = () => {},
}: MainFrameProps) {
  const { isDeviceConnected } = useMqttContext();
  const { deviceAlarms } = useAlarmContext();
  const { groupId, deviceId, ipAddress } = selection;
  if (page === 'historical') return <HistoricalDataPage deviceId={deviceId} ipAddress={ipAddress} />;
  if (!groupId && !deviceId) return <Centered text="Select Group or Device" />;
  const overview = (
    <GroupMonitoringPage
      groups={groups}
      groupId={groupId}
      deviceAlarms={deviceAlarms}
      onSelectDevice={onSelectDevice}
    />
  );
  const notifications = (
    <NotificationsPage groups={groups} groupId={groupId} deviceId={deviceId} ipAddress={ipAddress} />
  );
  if (!deviceId) return page === 'alerts' ? notifications : overview;

  const rights = pageRights(storedRole(deviceId));
  if (page === 'group') return overview;
  if (page === 'alerts') return notifications;
  if (page === 'config' && globalRefreshActive) return <LoadingView />;
  if (!isDeviceConnected(deviceId) && page !== 'monitoring') {
    return (
      <TroubleshootingPage deviceId={deviceId} unitName={unitName(groups, deviceId)} address={ipAddress} />
    );
  }
  if ((page === 'config' && !rights.config) || (page === 'schedule' && !rights.schedule)) {
    return <Centered text="You do not have permission to access this page." />;
  }
  if (page === 'config' && configStatus !== 'READY') return <LoadingView />;
  switch (page) {
    case 'config':
      return <ConfigPage key={deviceId} deviceId={deviceId} />;
    case 'schedule':
      return <SchedulePage key={deviceId} />;
    case 'audit':
      return <AuditPage key={deviceId} deviceId={deviceId} ipAddress={ipAddress} />;
    case 'users':
    case 'profile':
      return <UsersPage key={`${page}-${deviceId}`} mode={page} deviceId={deviceId} ipAddress={ipAddress} />;
    default:
      return <MonitoringPage key={deviceId} groupId={groupId} deviceId={deviceId} groups={groups} />;
  }
}
