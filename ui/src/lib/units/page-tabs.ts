import type { AlertLevel } from '../alarms/alarm-records';
import { roleFlags, type RoleFlags } from './roles';
import { checkGate, gateMessage, type VersionFeature } from './version';

// Which tabs the tab strip offers for a selection, which of them the unit's version
// allows, and the colours and tooltips they carry.

export type TabId =
  'alerts' | 'historical' | 'group' | 'monitoring' | 'config' | 'schedule' | 'audit' | 'users' | 'profile';

export interface TabState {
  id: TabId;
  label: string;
  /** The gate message when the unit's version does not allow the page. */
  disabledReason: string | null;
}

const TABS: readonly { id: TabId; label: string; flag?: keyof RoleFlags; gate?: VersionFeature }[] = [
  { id: 'alerts', label: 'Notifications' },
  { id: 'historical', label: 'Trend Logs' },
  { id: 'group', label: 'Group' },
  { id: 'monitoring', label: 'Monitoring' },
  { id: 'config', label: 'Config', flag: 'canConfig', gate: 'config' },
  { id: 'schedule', label: 'Schedule', flag: 'canSchedule' },
  { id: 'audit', label: 'Audit Log', flag: 'canViewAudit', gate: 'audit' },
  { id: 'users', label: 'Users', flag: 'canViewUsers', gate: 'users' },
  { id: 'profile', label: 'Profile', flag: 'canViewProfile', gate: 'users' },
];

export interface TabInputs {
  groupSelected: boolean;
  /** A unit is selected, connected, and its connection state says so. */
  unitConnected: boolean;
  role: number | null;
  version: string | null;
}

export function visibleTabs({ groupSelected, unitConnected, role, version }: TabInputs): TabState[] {
  const flags = roleFlags(role);
  return TABS.filter(({ id, flag }) => {
    if (id === 'alerts' || id === 'historical') return true;
    if (id === 'group') return groupSelected;
    if (!unitConnected) return false;
    if (id === 'monitoring') return true;
    return role !== null && flag !== undefined && flags[flag] === true;
  }).map(({ id, label, gate }) => ({
    id,
    label,
    disabledReason: gate && !checkGate(gate, version).allowed ? gateMessage(gate, version) : null,
  }));
}

const NOTIFICATION_COLOURS: Record<AlertLevel, string> = {
  fault: 'var(--task-notification-fault, #a855f7)',
  alarm: 'var(--task-notification-alarm, #ff4d4f)',
  warning: 'var(--task-notification-warning, #ffd447)',
};
const NOTIFICATION_TITLES: Record<AlertLevel, string> = {
  fault: 'Notifications - Active Fault',
  alarm: 'Notifications - Active Alarm',
  warning: 'Notifications - Active Warning',
};

export const STARTUP_PROMPT_TEXT =
  'Startup Mode: Startup Admin must create an Admin account to complete setup.';

export interface TabLook {
  colour: string;
  title: string | undefined;
}

/** The colour and tooltip of one tab. */
export function tabLook(
  tab: TabState,
  current: TabId,
  marks: { level: AlertLevel | null; unappliedChanges: boolean; startupPrompt: boolean },
): TabLook {
  if (tab.disabledReason) return { colour: 'var(--yellow-350)', title: tab.disabledReason };
  if (tab.id === 'alerts' && marks.level)
    return { colour: NOTIFICATION_COLOURS[marks.level], title: NOTIFICATION_TITLES[marks.level] };
  if (tab.id === 'config' && marks.unappliedChanges)
    return { colour: 'var(--yellow-150)', title: 'Unapplied Configuration Changes' };
  if (tab.id === 'profile' && marks.startupPrompt)
    return { colour: 'var(--yellow-150)', title: STARTUP_PROMPT_TEXT };
  const title = tab.id === 'alerts' ? 'Notifications' : undefined;
  return { colour: tab.id === current ? 'var(--blue-0)' : '#667788', title };
}
