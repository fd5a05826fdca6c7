import { useState } from 'react';
import { EMPTY_RANGE, type DayRange } from '../../utils/calendar-days';
import { ExportCalendar } from './ExportCalendar';
import { daysSummary, fullRange, selectedDays } from '../../lib/log-export/export-days';

// The days section of the export dialogs: "Days (<chosen>/<available>)" with a one-line
// summary, and after "Edit" the calendar with "Select all", "Clear" and "Done" (which
// needs at least one day); without available days, only the dialog's own empty text.

export function DaysSection({
  available,
  range,
  onRange,
  emptyText,
  disabled = false,
}: {
  available: readonly string[];
  range: DayRange;
  onRange: (range: DayRange) => void;
  emptyText: string;
  disabled?: boolean;
}) {
  const [editing, setEditing] = useState(false);
  const [error, setError] = useState('');
  const selected = selectedDays(available, range);
  const finish = () => {
    if (!selected.length) {
      setError('At least 1 day must be selected to export');
      return;
    }
    setError('');
    setEditing(false);
  };
  return (
    <section className="export-days" aria-label="Days">
      {available.length === 0 ? (
        <p className="font-14-regular">{emptyText}</p>
      ) : (
        <>
          <div className="export-days-header">
            <h3 className="font-14-semibold">{`Days (${selected.length}/${available.length})`}</h3>
            {!editing && (
              <button
                type="button"
                className="export-link"
                disabled={disabled}
                onClick={() => setEditing(true)}
              >
                Edit
              </button>
            )}
          </div>
          <p className="export-days-summary font-14-regular">{daysSummary(selected, available)}</p>
          {editing && (
            <div className="export-days-editor">
              <div className="export-days-links">
                <button type="button" className="export-link" onClick={() => onRange(fullRange(available))}>
                  Select all
                </button>
                <button type="button" className="export-link" onClick={() => onRange(EMPTY_RANGE)}>
                  Clear
                </button>
                <button type="button" className="export-link" onClick={finish}>
                  Done
                </button>
              </div>
              <ExportCalendar available={available} range={range} onChange={onRange} />
              {error && (
                <p className="export-error font-12-medium" role="alert">
                  {error}
                </p>
              )}
            </div>
          )}
        </>
      )}
    </section>
  );
}
