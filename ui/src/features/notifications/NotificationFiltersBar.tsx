import { useEffect, useRef, useState } from 'react';
import { DateRangePicker } from '../../components/date-range/DateRangePicker';
import { EMPTY_RANGE } from '../../utils/calendar-days';
import {
  ALL_TYPES,
  NOTIFICATION_TYPES,
  allTypes,
  filtersSet,
  type NotificationFilters,
  type Scope,
} from './notification-lists';

// Search, dates and types of the Notifications page; the last type still chosen stays.

const PLACEHOLDERS: Record<Scope, string> = {
  unit: 'Search notification name...',
  group: 'Search device or notification...',
  all: 'Search device, group, or notification...',
};

export function typeButtonText(types: readonly string[]): string {
  return allTypes(types) ? 'All types' : `${types.length} of ${ALL_TYPES.length} types`;
}

/** Toggles one type; the last one chosen cannot be taken away. */
export function toggleType(types: readonly string[], key: string): readonly string[] {
  if (types.includes(key)) return types.length > 1 ? types.filter((t) => t !== key) : types;
  return ALL_TYPES.filter((t) => t === key || types.includes(t));
}

function TypeMenu({
  types,
  onChange,
}: {
  types: readonly string[];
  onChange: (types: readonly string[]) => void;
}) {
  const [open, setOpen] = useState(false);
  const root = useRef<HTMLDivElement>(null);
  useEffect(() => {
    if (!open) return;
    const onDown = (event: MouseEvent) => !root.current?.contains(event.target as Node) && setOpen(false);
    document.addEventListener('mousedown', onDown);
    return () => document.removeEventListener('mousedown', onDown);
  }, [open]);
  return (
    <div className="type-menu" ref={root}>
      <button
        type="button"
        className="type-menu-button font-14-regular"
        aria-label="Notification types"
        aria-expanded={open}
        onClick={() => setOpen((v) => !v)}
      >
        {typeButtonText(types)}
      </button>
      {open && (
        <div className="type-menu-list" role="group" aria-label="Notification types">
          {NOTIFICATION_TYPES.map((type) => {
            const checked = types.includes(type.key);
            return (
              <label key={type.key} className="type-menu-item font-14-regular">
                <input
                  type="checkbox"
                  checked={checked}
                  disabled={checked && types.length === 1}
                  onChange={() => onChange(toggleType(types, type.key))}
                />
                {type.label}
              </label>
            );
          })}
        </div>
      )}
    </div>
  );
}

export function NotificationFiltersBar({
  scope,
  filters,
  availableDays,
  onChange,
}: {
  scope: Scope;
  filters: NotificationFilters;
  availableDays: readonly string[];
  onChange: (filters: NotificationFilters) => void;
}) {
  return (
    <div className="notification-filters">
      <input
        type="search"
        className="filter-search font-14-regular"
        placeholder={PLACEHOLDERS[scope]}
        aria-label={PLACEHOLDERS[scope]}
        value={filters.search}
        onChange={(e) => onChange({ ...filters, search: e.target.value })}
      />
      <DateRangePicker
        value={filters.range}
        availableDays={availableDays}
        onChange={(range) => onChange({ ...filters, range })}
      />
      <TypeMenu types={filters.types} onChange={(types) => onChange({ ...filters, types })} />
      <button
        type="button"
        className="filter-clear font-14-medium"
        disabled={!filtersSet(filters)}
        onClick={() => onChange({ search: '', types: ALL_TYPES, range: EMPTY_RANGE })}
      >
        Clear Filters
      </button>
    </div>
  );
}
