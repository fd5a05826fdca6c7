import { useState } from 'react';
import { monthCells } from './date-range';
import { MONTH_NAMES, WEEKDAYS } from '../../utils/calendar-days';

// One month of days, weeks from Sunday, with "‹" and "›" to step months; only the
// available days can be chosen.

/** The month of a "YYYY-MM-DD" day (this month when there is none). */
export const monthOf = (day: string | undefined) => {
  const d = day ? new Date(Number(day.slice(0, 4)), Number(day.slice(5, 7)) - 1, 1) : new Date();
  return { y: d.getFullYear(), m: d.getMonth() };
};

export function MonthCalendar({
  opensOn,
  available,
  isChosen,
  onDay,
}: {
  /** A day of the month shown first. */
  opensOn: string | undefined;
  available: ReadonlySet<string>;
  isChosen: (day: string) => boolean;
  onDay: (day: string) => void;
}) {
  const [month, setMonth] = useState(() => monthOf(opensOn));
  const step = (delta: number) =>
    setMonth(({ y, m }) => {
      const d = new Date(y, m + delta, 1);
      return { y: d.getFullYear(), m: d.getMonth() };
    });
  return (
    <div className="trend-calendar">
      <div className="trend-calendar-head">
        <button type="button" aria-label="Previous month" onClick={() => step(-1)}>
          ‹
        </button>
        <span className="font-14-medium">
          {MONTH_NAMES[month.m]} {month.y}
        </span>
        <button type="button" aria-label="Next month" onClick={() => step(1)}>
          ›
        </button>
      </div>
      <div className="trend-calendar-grid" role="grid">
        {WEEKDAYS.map((d) => (
          <span key={d} className="trend-calendar-weekday">
            {d}
          </span>
        ))}
        {monthCells(month.y, month.m).map((day, n) =>
          day ? (
            <button
              key={day}
              type="button"
              aria-label={day}
              aria-pressed={isChosen(day)}
              disabled={!available.has(day)}
              className={isChosen(day) ? 'chosen' : undefined}
              onClick={() => onDay(day)}
            >
              {Number(day.slice(8))}
            </button>
          ) : (
            <span key={`blank-${n}`} />
          ),
        )}
      </div>
    </div>
  );
}
