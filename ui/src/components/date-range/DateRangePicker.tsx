import { useEffect, useRef, useState, type KeyboardEvent } from 'react';
import {
  EMPTY_RANGE,
  WEEKDAYS,
  addDays,
  clickDay,
  dayDate,
  dayKey,
  inRange,
  longDate,
  monthHeading,
  monthWeeks,
  previewRange,
  shortDate,
  type DayRange,
} from '../../utils/calendar-days';
import './date-range.css';

// The log pages' dropdown date filter: one month at a time, one day or a start and an
// end, moved through with the arrow keys; "Apply" hands the range to the page.

export function rangeText(range: DayRange, placeholder: string): string {
  if (!range.startDate) return placeholder;
  const start = shortDate(range.startDate);
  if (!range.endDate || dayKey(range.endDate) === dayKey(range.startDate)) return start;
  return `${start} - ${shortDate(range.endDate)}`;
}

/** The next available day from `from` in steps of `step` days, within a year; null when none. */
export function nextAvailable(from: Date, step: number, available: ReadonlySet<string> | null): Date | null {
  let day = addDays(from, step);
  for (let i = 0; i < 366; i += 1) {
    if (!available || available.has(dayKey(day))) return day;
    day = addDays(day, step > 0 ? 1 : -1);
  }
  return null;
}

export function DateRangePicker({
  value,
  onChange,
  availableDays,
  placeholder = 'All dates',
}: {
  value: DayRange;
  onChange: (range: DayRange) => void;
  /** "YYYY-MM-DD" days that can be chosen; every day when absent. */
  availableDays?: readonly string[];
  placeholder?: string;
}) {
  const [open, setOpen] = useState(false);
  const [draft, setDraft] = useState<DayRange>(value);
  const [hovered, setHovered] = useState<Date | null>(null);
  const [month, setMonth] = useState<{ year: number; month: number }>({ year: 2000, month: 0 });
  const [focused, setFocused] = useState<Date | null>(null);
  const root = useRef<HTMLDivElement>(null);
  const grid = useRef<HTMLDivElement>(null);
  const available = availableDays ? new Set(availableDays) : null;
  const text = rangeText(value, placeholder);

  const openPicker = () => {
    const last = availableDays?.length ? dayDate(availableDays[availableDays.length - 1]) : null;
    const shown = value.startDate ?? last ?? new Date();
    setDraft(value);
    setMonth({ year: shown.getFullYear(), month: shown.getMonth() });
    const first = monthWeeks(shown.getFullYear(), shown.getMonth())
      .flat()
      .find((d) => d && (!available || available.has(dayKey(d))));
    setFocused(value.startDate ?? first ?? null);
    setOpen(true);
  };

  useEffect(() => {
    if (!open) return;
    const onDown = (event: MouseEvent) => {
      if (!root.current?.contains(event.target as Node)) setOpen(false);
    };
    document.addEventListener('mousedown', onDown);
    return () => document.removeEventListener('mousedown', onDown);
  }, [open]);

  useEffect(() => {
    if (!open || !focused) return;
    grid.current?.querySelector<HTMLButtonElement>(`[data-day="${dayKey(focused)}"]`)?.focus();
  }, [open, focused]);

  const moveFocus = (to: Date | null) => {
    if (!to) return;
    setFocused(to);
    setMonth({ year: to.getFullYear(), month: to.getMonth() });
  };

  const onDayKey = (event: KeyboardEvent, day: Date) => {
    const weekday = day.getDay();
    const moves: Record<string, [number, boolean]> = {
      ArrowLeft: [-1, false],
      ArrowRight: [1, true],
      ArrowUp: [-7, false],
      ArrowDown: [7, true],
      Home: [-weekday, true],
      End: [6 - weekday, false],
    };
    if (event.key === 'Escape') {
      setOpen(false);
      return;
    }
    const move = moves[event.key];
    if (!move) return;
    event.preventDefault();
    const target = addDays(day, move[0]);
    if (!available || available.has(dayKey(target))) moveFocus(target);
    else moveFocus(nextAvailable(target, move[1] ? 1 : -1, available) ?? null);
  };

  const step = (by: number) =>
    setMonth(({ year, month: m }) => {
      const d = new Date(year, m + by, 1);
      return { year: d.getFullYear(), month: d.getMonth() };
    });

  const preview = previewRange(draft, hovered);
  return (
    <div
      className="date-range-picker"
      ref={root}
      onBlur={(event) => {
        if (open && !root.current?.contains(event.relatedTarget as Node | null)) setOpen(false);
      }}
    >
      <button
        type="button"
        className="date-range-button font-14-regular"
        aria-label={`Date range: ${text}`}
        aria-expanded={open}
        onClick={() => (open ? setOpen(false) : openPicker())}
      >
        {text}
      </button>
      {open && (
        <div className="date-range-popover" role="dialog" aria-label="Choose dates">
          <div className="date-range-header">
            <button type="button" aria-label="Previous month" onClick={() => step(-1)}>
              ‹
            </button>
            <span className="font-14-semibold">{monthHeading(month.year, month.month)}</span>
            <button type="button" aria-label="Next month" onClick={() => step(1)}>
              ›
            </button>
          </div>
          <p className="date-range-hint font-12-regular">Select one day or a start and end date.</p>
          <div className="date-range-grid" ref={grid} onMouseLeave={() => setHovered(null)}>
            {WEEKDAYS.map((d) => (
              <span key={d} className="font-12-medium">
                {d}
              </span>
            ))}
            {monthWeeks(month.year, month.month)
              .flat()
              .map((day, n) => {
                if (!day) return <span key={`blank-${n}`} />;
                const key = dayKey(day);
                return (
                  <button
                    key={key}
                    type="button"
                    data-day={key}
                    className={`date-range-day${inRange(preview, key) ? ' in-range' : ''}`}
                    aria-label={longDate(day)}
                    aria-pressed={inRange(draft, key)}
                    disabled={available !== null && !available.has(key)}
                    tabIndex={focused && dayKey(focused) === key ? 0 : -1}
                    onMouseEnter={() => setHovered(day)}
                    onKeyDown={(event) => onDayKey(event, day)}
                    onClick={() => {
                      setDraft((r) => clickDay(r, day));
                      setFocused(day);
                    }}
                  >
                    {day.getDate()}
                  </button>
                );
              })}
          </div>
          <div className="date-range-actions">
            <button
              type="button"
              onClick={() => {
                setDraft(EMPTY_RANGE);
                onChange(EMPTY_RANGE);
                setOpen(false);
              }}
            >
              Clear
            </button>
            <button
              type="button"
              className="primary"
              disabled={!draft.startDate}
              onClick={() => {
                onChange({ startDate: draft.startDate, endDate: draft.endDate ?? draft.startDate });
                setOpen(false);
              }}
            >
              Apply
            </button>
          </div>
        </div>
      )}
    </div>
  );
}
