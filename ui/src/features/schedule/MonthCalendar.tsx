import { useState } from 'react';
import { holidayDate, normaliseDate, type CalendarChoice } from '../../lib/schedule/holidays';
import { MONTH_NAMES, WEEKDAYS } from '../../utils/calendar-days';

// A month grid from Sunday with month and year pickers; the holiday dialogs choose
// dates on it.

export const choiceKey = (c: CalendarChoice, recurring: boolean) =>
  recurring ? `${c.month}/${c.day}` : holidayDate(c.year, c.month, c.day);

export function MonthCalendar({
  existingDates,
  chosen,
  recurring,
  onToggle,
  onShownYear,
}: {
  existingDates: readonly string[];
  chosen: readonly CalendarChoice[];
  recurring: boolean;
  onToggle: (choice: CalendarChoice) => void;
  onShownYear?: (year: number) => void;
}) {
  const today = new Date();
  const [shown, setShown] = useState({ year: today.getFullYear(), month: today.getMonth() + 1 });
  const existing = new Set(existingDates.map(normaliseDate));
  const chosenKeys = new Set(chosen.map((c) => choiceKey(c, recurring)));
  const move = (year: number, month: number) => {
    const next =
      month < 1 ? { year: year - 1, month: 12 } : month > 12 ? { year: year + 1, month: 1 } : { year, month };
    setShown(next);
    onShownYear?.(next.year);
  };
  const first = new Date(shown.year, shown.month - 1, 1).getDay();
  const days = new Date(shown.year, shown.month, 0).getDate();
  const cells = [
    ...Array.from({ length: first }, () => null),
    ...Array.from({ length: days }, (_, i) => i + 1),
  ];
  const years = Array.from({ length: 11 }, (_, i) => shown.year - 5 + i);
  return (
    <div className="month-calendar">
      <div className="month-calendar-nav">
        <button type="button" aria-label="Previous month" onClick={() => move(shown.year, shown.month - 1)}>
          ‹
        </button>
        <select
          aria-label="Month"
          value={shown.month}
          onChange={(e) => move(shown.year, Number(e.target.value))}
        >
          {MONTH_NAMES.map((name, i) => (
            <option key={name} value={i + 1}>
              {name}
            </option>
          ))}
        </select>
        {!recurring && (
          <select
            aria-label="Year"
            value={shown.year}
            onChange={(e) => move(Number(e.target.value), shown.month)}
          >
            {years.map((y) => (
              <option key={y} value={y}>
                {y}
              </option>
            ))}
          </select>
        )}
        <button type="button" aria-label="Next month" onClick={() => move(shown.year, shown.month + 1)}>
          ›
        </button>
      </div>
      <div className="month-calendar-grid">
        {WEEKDAYS.map((d) => (
          <span key={d} className="month-calendar-weekday font-12-medium">
            {d}
          </span>
        ))}
        {cells.map((day, i) => {
          if (day === null) return <span key={`blank-${i}`} />;
          const choice = { year: shown.year, month: shown.month, day };
          const date = holidayDate(shown.year, shown.month, day);
          const isToday =
            today.getFullYear() === shown.year &&
            today.getMonth() + 1 === shown.month &&
            today.getDate() === day;
          const classes = [
            'month-calendar-day',
            existing.has(date) ? 'existing' : '',
            chosenKeys.has(choiceKey(choice, recurring)) ? 'chosen' : '',
            isToday ? 'today' : '',
          ];
          return (
            <button
              key={date}
              type="button"
              aria-label={date}
              className={classes.join(' ').trim()}
              onClick={() => onToggle(choice)}
            >
              {day}
            </button>
          );
        })}
      </div>
    </div>
  );
}

/** Adds a day to the choice or takes it out. */
export function toggleChoice(chosen: readonly CalendarChoice[], choice: CalendarChoice, recurring: boolean) {
  const key = choiceKey(choice, recurring);
  return chosen.some((c) => choiceKey(c, recurring) === key)
    ? chosen.filter((c) => choiceKey(c, recurring) !== key)
    : [...chosen, choice];
}
