import type { PageName } from '../../hooks/navigation';
import { roleFlags } from '../../lib/units/roles';
import { checkGate, gateMessage } from '../../lib/units/version';

// The pages the selection offers: the place the tab panel takes. A unit's pages follow
// the signed-in role; Configuration stays in the strip but is disabled for a unit
// version it cannot serve, with the reason as its tooltip.

const UNIT_TABS: [PageName, string][] = [
  ['monitoring', 'Monitoring'],
  ['alerts', 'Notifications'],
  ['config', 'Configuration'],
  ['schedule', 'Schedule'],
  ['historical', 'Trend Logs'],
];
const GROUP_TABS: [PageName, string][] = [
  ['group', 'Overview'],
  ['alerts', 'Notifications'],
];

function unitTabs(role: number | null, version: string | null) {
  const flags = roleFlags(role);
  const known = role !== null;
  return UNIT_TABS.filter(
    ([page]) =>
      (page !== 'config' || (known && flags.canConfig)) &&
      (page !== 'schedule' || (known && flags.canSchedule)),
  ).map(([page, label]) => {
    const blocked = page === 'config' && !checkGate('config', version).allowed;
    return { page, label, disabledReason: blocked ? gateMessage('config', version) : null };
  });
}

export function PageTabs({
  current,
  hasDevice,
  role = null,
  version = null,
  onNavigate,
}: {
  current: PageName;
  hasDevice: boolean;
  role?: number | null;
  version?: string | null;
  onNavigate: (page: PageName) => void;
}) {
  const tabs = hasDevice
    ? unitTabs(role, version)
    : GROUP_TABS.map(([page, label]) => ({ page, label, disabledReason: null }));
  return (
    <div className="nav-tabs" role="tablist" aria-label="Pages">
      {tabs.map(({ page, label, disabledReason }) => (
        <button
          key={page}
          type="button"
          role="tab"
          aria-selected={current === page}
          aria-disabled={disabledReason !== null}
          title={disabledReason ?? undefined}
          className={`nav-tab font-14-medium${current === page ? ' active' : ''}${disabledReason ? ' gated' : ''}`}
          onClick={() => disabledReason === null && onNavigate(page)}
        >
          {label}
        </button>
      ))}
    </div>
  );
}
