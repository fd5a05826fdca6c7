import type { PageName } from '../../hooks/navigation';
import type { Selection } from '../../hooks/selection';
import { useMqttContext } from '../../lib/connection/MqttProvider';
import { storedRole } from '../../lib/devices/metadata';
import { pageRights } from './home-path';
import type { GroupRecord } from '../../lib/groups/records';
import { MonitoringPage } from '../monitoring/MonitoringPage';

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

function Placeholder({ title, detail }: { title: string; detail?: string }) {
  return (
    <section className="main-content" aria-label={title}>
      <h2 className="font-20-semibold">{title}</h2>
      {detail && <p className="font-14-regular">{detail}</p>}
    </section>
  );
}

export function MainFrame({
  page,
  selection,
  globalRefreshActive,
  configStatus,
  groups = [],
}: {
  groups?: readonly GroupRecord[];
  page: PageName;
  selection: Selection;
  globalRefreshActive: boolean;
  configStatus: ConfigCacheStatus;
}) {
  const { isDeviceConnected } = useMqttContext();
  const { groupId, deviceId, ipAddress } = selection;
  if (page === 'historical') return <Placeholder title="Trend Logs" />;
  if (!groupId && !deviceId) return <Centered text="Select Group or Device" />;
  if (!deviceId)
    return page === 'alerts' ? <Placeholder title="Notifications" /> : <Placeholder title="Group" />;

  const rights = pageRights(storedRole(deviceId));
  if (page === 'group') return <Placeholder title="Group" />;
  if (page === 'alerts') return <Placeholder title="Notifications" />;
  if (page === 'config' && globalRefreshActive) return <LoadingView />;
  if (!isDeviceConnected(deviceId) && page !== 'monitoring') {
    return <Placeholder title="Unit not connected" detail={`${deviceId} at ${ipAddress}`} />;
  }
  if ((page === 'config' && !rights.config) || (page === 'schedule' && !rights.schedule)) {
    return <Centered text="You do not have permission to access this page." />;
  }
  if (page === 'config' && configStatus !== 'READY') return <LoadingView />;
  switch (page) {
    case 'config':
      return <Placeholder title="Configuration" />;
    case 'schedule':
      return <Placeholder title="Schedule" />;
    case 'audit':
      return <Placeholder title="Audit Log" />;
    case 'users':
      return <Placeholder title="Users" />;
    case 'profile':
      return <Placeholder title="Profile" />;
    default:
      return <MonitoringPage key={deviceId} groupId={groupId} deviceId={deviceId} groups={groups} />;
  }
}
