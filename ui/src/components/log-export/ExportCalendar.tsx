import { useState } from 'react';
import {
  WEEKDAYS,
  clickDay,
  dayKey,
  inRange,
  longDate,
  monthHeading,
  monthWeeks,
  previewRange,
  type DayRange,
} from '../../utils/calendar-days';
import { offeredMonths } from '../../lib/log-export/export-days';

// The export dialog's calendar: two months side by side, of those that hold available
// days (the last two first); a click starts or ends the range, a hover previews it.

export function ExportCalendar({
  available,
  range,
  onChange,
  today = new Date(),
}: {
  available: readonly string[];
  range: DayRange;
  onChange: (range: DayRange) => void;
  today?: Date;
}) {
  const months = offeredMonths(available, today);
  const [first, setFirst] = useState(() => Math.max(0, months.length - 2));
  const [hovered, setHovered] = useState<Date | null>(null);
  const shown = months.slice(first, first + 2);
  const availableSet = new Set(available);
  const anyAvailable = available.length > 0;
  const preview = previewRange(range, hovered);
  const paged = months.length > 2;

  return (
    <div className="export-calendar" onMouseLeave={() => setHovered(null)}>
      {paged && (
        <button
          type="button"
          className="calendar-nav"
          aria-label="Previous months"
          disabled={first === 0}
          onClick={() => setFirst((n) => Math.max(0, n - 2))}
        >
          ‹
        </button>
      )}
      {shown.map((month) => {
        const [year, index] = [Number(month.slice(0, 4)), Number(month.slice(5, 7)) - 1];
        return (
          <div className="calendar-month" key={month}>
            <div className="calendar-heading font-14-semibold">{monthHeading(year, index)}</div>
            <div className="calendar-grid" role="grid" aria-label={monthHeading(year, index)}>
              {WEEKDAYS.map((d) => (
                <span key={d} className="calendar-weekday font-12-medium">
                  {d}
                </span>
              ))}
              {monthWeeks(year, index)
                .flat()
                .map((day, n) => {
                  if (!day)
                    return (
                      <button key={`blank-${n}`} type="button" className="calendar-day blank" disabled />
                    );
                  const key = dayKey(day);
                  const disabled = anyAvailable && !availableSet.has(key);
                  return (
                    <button
                      key={key}
                      type="button"
                      className={`calendar-day${inRange(preview, key) ? ' in-range' : ''}`}
                      aria-label={longDate(day)}
                      aria-pressed={inRange(range, key)}
                      disabled={disabled}
                      onMouseEnter={() => setHovered(day)}
                      onClick={() => onChange(clickDay(range, day))}
                    >
                      {day.getDate()}
                    </button>
                  );
                })}
            </div>
          </div>
        );
      })}
      {paged && (
        <button
          type="button"
          className="calendar-nav"
          aria-label="Next months"
          disabled={first + 2 >= months.length}
          onClick={() => setFirst((n) => Math.min(months.length - 2, n + 2))}
        >
          ›
        </button>
      )}
    </div>
  );
}
