import { useState, type DragEvent, type ReactNode } from 'react';
import { countText, type AlertLevel } from '../../lib/alarms/alarm-records';
import type { GroupRecord } from '../../lib/groups/records';
import { AlertBadge } from './AlertBadge';
import { DRAG_TYPE } from './DeviceEntry';
import { EntryMenu, type MenuItem } from './EntryMenu';

// One group of the side bar: its row (name, alert icon, counts, menu) and, expanded,
// its device list. Both take a dropped unit.

export interface DroppedDevice {
  deviceId: string;
  position: number | undefined;
}

/** The unit carried by a drag, and where in `list` it lands (the end without a list). */
export function readDrop(event: DragEvent, list: HTMLElement | null): DroppedDevice | null {
  let carried: { type?: unknown; deviceId?: unknown };
  try {
    carried = JSON.parse(event.dataTransfer.getData(DRAG_TYPE));
  } catch {
    return null;
  }
  if (carried?.type !== 'device' || typeof carried.deviceId !== 'string') return null;
  if (!list) return { deviceId: carried.deviceId, position: undefined };
  const rows = [...list.querySelectorAll<HTMLElement>(':scope > .device-row')];
  const index = rows.findIndex((row) => {
    const box = row.getBoundingClientRect();
    return box.top + box.height / 2 > event.clientY;
  });
  return { deviceId: carried.deviceId, position: index === -1 ? rows.length : index };
}

const levelName = (level: AlertLevel) => level.charAt(0).toUpperCase() + level.slice(1);

export function GroupItem({
  group,
  selected,
  expanded,
  level,
  alarmCount,
  connectedCount,
  menuOpen,
  menuItems,
  note,
  onMenu,
  onSelect,
  onToggle,
  onAlerts,
  onDrop,
  children,
}: {
  group: GroupRecord;
  selected: boolean;
  expanded: boolean;
  level: AlertLevel | null;
  alarmCount: number;
  connectedCount: number;
  menuOpen: boolean;
  menuItems: readonly MenuItem[];
  note?: ReactNode;
  onMenu: (open: boolean) => void;
  onSelect: () => void;
  onToggle: () => void;
  onAlerts: () => void;
  onDrop: (drop: DroppedDevice) => void;
  children: ReactNode;
}) {
  const [over, setOver] = useState(false);
  const count = group.devices.length;
  const alertLabel = alarmCount > 0 ? `Alerts: ${countText(alarmCount)}` : level ? levelName(level) : 'Alert';
  const accept = (event: DragEvent) => {
    event.preventDefault();
    event.dataTransfer.dropEffect = 'move';
  };
  const drop = (event: DragEvent, list: HTMLElement | null) => {
    event.preventDefault();
    event.stopPropagation();
    setOver(false);
    const dropped = readDrop(event, list);
    if (dropped) onDrop(dropped);
  };

  return (
    <li className="group-item">
      <div
        className={`group-row${selected ? ' selected' : ''}${over ? ' drop-target' : ''}`}
        onDragOver={(e) => (accept(e), setOver(true))}
        onDragLeave={() => setOver(false)}
        onDrop={(e) => drop(e, null)}
      >
        <button
          type="button"
          className="group-chevron"
          aria-label={`${expanded ? 'Collapse' : 'Expand'} ${group.name}`}
          aria-expanded={expanded}
          onClick={onToggle}
        >
          {expanded ? '▾' : '▸'}
        </button>
        <button
          type="button"
          className="group-header"
          aria-current={selected ? 'true' : undefined}
          onClick={onSelect}
        >
          <span className="group-name font-14-semibold">{group.name}</span>
          <span className="group-counts font-12-regular">
            {count} Device{count === 1 ? '' : 's'} | {connectedCount} Connected
          </span>
        </button>
        {level && (
          <AlertBadge
            level={level}
            label={alertLabel}
            count={alarmCount > 1 ? countText(alarmCount) : null}
            onClick={onAlerts}
          />
        )}
        <EntryMenu
          label={`Options for group ${group.name}`}
          open={menuOpen}
          items={menuItems}
          onOpen={onMenu}
          offsetPx={190}
          kind="group"
        />
      </div>
      {note}
      {expanded && (
        <ul
          className="device-list"
          aria-label={`Devices of ${group.name}`}
          onDragOver={accept}
          onDrop={(e) => drop(e, e.currentTarget)}
        >
          {children}
        </ul>
      )}
    </li>
  );
}
