import { useState } from 'react';
import { occupiedPeriods } from '../../lib/schedule/day-periods';
import { dateValue, holidayMonths, isPastDate } from '../../lib/schedule/holidays';
import type { ScheduleException } from '../../lib/schedule/schedule-records';

// "Holidays & Exceptions": the unit's holidays by month, with edit and delete.

export interface HolidayPanelProps {
  open: boolean;
  exceptions: readonly ScheduleException[];
  selected: string | null;
  format: (time: string) => string;
  onClose: () => void;
  onSelect: (date: string | null) => void;
  onAdd: () => void;
  onEdit: (date: string) => void;
  onDelete: (date: string) => Promise<boolean>;
  onQuickSchedule: () => void;
  toast: { success: (text: string) => void; error: (text: string) => void };
}

export function HolidayPanel(props: HolidayPanelProps) {
  const { open, exceptions, selected, format, toast } = props;
  const [showPast, setShowPast] = useState(false);
  const [openMonths, setOpenMonths] = useState<Set<string>>(new Set());
  if (!open) return null;
  const now = new Date();
  const months = holidayMonths(exceptions, showPast, now);

  const remove = async (date: string) => {
    try {
      if (!(await props.onDelete(date))) throw new Error('not deleted');
      const when = dateValue(date);
      const text = when
        ? when.toLocaleDateString('en-US', {
            weekday: 'short',
            month: 'short',
            day: 'numeric',
            year: 'numeric',
          })
        : date;
      toast.success(`Deleted holiday: ${text}`);
    } catch {
      toast.error('Failed to delete holiday');
    }
  };

  return (
    <aside className="holiday-panel" aria-label="Holidays & Exceptions">
      <header className="holiday-panel-header">
        <h3 className="font-16-semibold">Holidays &amp; Exceptions</h3>
        <button type="button" aria-label="Close" onClick={props.onClose}>
          ×
        </button>
      </header>
      <label className="font-14-regular">
        <input type="checkbox" checked={showPast} onChange={() => setShowPast((s) => !s)} />
        Show past holidays
      </label>
      {months.length === 0 ? (
        <div className="holiday-empty font-14-regular">
          {exceptions.length === 0 ? 'No holidays configured' : 'No upcoming holidays'}
        </div>
      ) : (
        months.map((month) => {
          const expanded = openMonths.has(month.key);
          return (
            <section key={month.key} className="holiday-month">
              <button
                type="button"
                className="holiday-month-header font-14-medium"
                aria-expanded={expanded}
                onClick={() =>
                  setOpenMonths((current) => {
                    const next = new Set(current);
                    if (next.has(month.key)) next.delete(month.key);
                    else next.add(month.key);
                    return next;
                  })
                }
              >
                {month.title} ({month.holidays.length})
                {month.allPast && <span className="holiday-past">Past</span>}
              </button>
              {expanded &&
                month.holidays.map((holiday) => {
                  const date = holiday.CalendarEntry.Date;
                  const when = dateValue(date);
                  const isSelected = selected === date;
                  return (
                    <div key={date} className={`holiday-item${isSelected ? ' selected' : ''}`}>
                      <button
                        type="button"
                        className="holiday-item-main font-14-regular"
                        onClick={() => props.onSelect(isSelected ? null : date)}
                      >
                        <span>
                          {when?.toLocaleDateString('en-US', { month: 'short', day: 'numeric' }) ?? date}
                        </span>
                        {isPastDate(date, now) && <span className="holiday-past">Past</span>}
                        {occupiedPeriods(holiday.TimePeriods).map((p, i) => (
                          <span key={i} className="holiday-period font-12-regular">
                            {format(p.TimeStart)} - {format(p.TimeEnd)} Occupied
                          </span>
                        ))}
                      </button>
                      {isSelected && (
                        <div className="holiday-item-actions">
                          <button
                            type="button"
                            className="schedule-button secondary"
                            onClick={() => props.onEdit(date)}
                          >
                            Edit
                          </button>
                          <button
                            type="button"
                            className="schedule-button danger"
                            onClick={() => void remove(date)}
                          >
                            Delete
                          </button>
                        </div>
                      )}
                    </div>
                  );
                })}
            </section>
          );
        })
      )}
      <footer className="holiday-panel-footer">
        <button type="button" className="schedule-button secondary" onClick={props.onQuickSchedule}>
          Quick Schedule
        </button>
        <button type="button" className="schedule-button primary" onClick={props.onAdd}>
          Add/Edit Holiday
        </button>
      </footer>
    </aside>
  );
}
