import { Fragment } from 'react';
import { daySummary, hasNoEvents, occupiedPeriods } from '../../lib/schedule/day-periods';
import { WEEK_DAYS, type Schedule, type WeekDay } from '../../lib/schedule/schedule-records';
import { DayTimeline } from './DayTimeline';

// The week at a glance: one row per day; a click opens the day's timeline.

export function WeeklyTable({
  schedule,
  expanded,
  onToggle,
  onEdit,
  format,
}: {
  schedule: Schedule;
  expanded: ReadonlySet<WeekDay>;
  onToggle: (day: WeekDay) => void;
  onEdit: (day: WeekDay, highlight: number | null) => void;
  format: (time: string) => string;
}) {
  return (
    <table className="schedule-table">
      <thead>
        <tr className="font-14-medium">
          <th>Day</th>
          <th>Schedule Summary</th>
          <th>Events</th>
          <th>Edit</th>
        </tr>
      </thead>
      <tbody>
        {WEEK_DAYS.map((day) => {
          const list = schedule.Weekly[day];
          const open = expanded.has(day);
          return (
            <Fragment key={day}>
              <tr className={`schedule-row font-14-regular${open ? ' expanded' : ''}`}>
                <td onClick={() => onToggle(day)}>{day}</td>
                <td onClick={() => onToggle(day)}>{daySummary(list, format)}</td>
                <td onClick={() => onToggle(day)}>{occupiedPeriods(list).length}</td>
                <td>
                  <button
                    type="button"
                    className="schedule-button secondary"
                    aria-label={`Edit ${day}`}
                    onClick={() => onEdit(day, null)}
                  >
                    Edit
                  </button>
                </td>
              </tr>
              {open && (
                <tr className="schedule-row-detail">
                  <td colSpan={4}>
                    {hasNoEvents(list) ? (
                      <div className="schedule-no-events font-14-regular">
                        No events scheduled.
                        <button
                          type="button"
                          className="schedule-button secondary"
                          onClick={() => onEdit(day, null)}
                        >
                          Add Events
                        </button>
                      </div>
                    ) : (
                      <DayTimeline periods={list} format={format} onOpenEvent={(i) => onEdit(day, i)} />
                    )}
                  </td>
                </tr>
              )}
            </Fragment>
          );
        })}
      </tbody>
    </table>
  );
}
