import type { PageName } from '../../hooks/navigation';

// The pages the selection offers: the place the tab panel takes.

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

export function PageTabs({
  current,
  hasDevice,
  onNavigate,
}: {
  current: PageName;
  hasDevice: boolean;
  onNavigate: (page: PageName) => void;
}) {
  const tabs = hasDevice ? UNIT_TABS : GROUP_TABS;
  return (
    <div className="nav-tabs" role="tablist" aria-label="Pages">
      {tabs.map(([page, label]) => (
        <button
          key={page}
          type="button"
          role="tab"
          aria-selected={current === page}
          className={`nav-tab font-14-medium${current === page ? ' active' : ''}`}
          onClick={() => onNavigate(page)}
        >
          {label}
        </button>
      ))}
    </div>
  );
}
