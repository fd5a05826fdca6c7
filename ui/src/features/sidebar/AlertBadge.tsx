import type { AlertLevel } from '../../lib/alarms/alarm-records';

// The alert icon of a group or unit: a filled circle in the level's colour with the
// number of active alarms.

export const LEVEL_COLOURS: Record<AlertLevel, string> = {
  alarm: '#A51E23',
  fault: '#692875',
  warning: '#FCB525',
};

export function AlertBadge({
  level,
  label,
  count,
  onClick,
}: {
  level: AlertLevel;
  label: string;
  count: string | null;
  onClick: () => void;
}) {
  return (
    <button
      type="button"
      className={`alert-badge ${level} font-12-semibold`}
      title={label}
      aria-label={label}
      style={{ background: LEVEL_COLOURS[level] }}
      onClick={(event) => {
        event.stopPropagation();
        onClick();
      }}
    >
      {count ?? '!'}
    </button>
  );
}
