import { useState } from 'react';
import { OverlayDialog } from '../../components/dialogs/OverlayDialog';
import { HOLIDAY_FLAVOUR, editorResult, stateFromPeriods } from '../../lib/schedule/events-editor';
import { countChoice, expandChoices, type CalendarChoice } from '../../lib/schedule/holidays';
import type { ScheduleException, TimePeriod } from '../../lib/schedule/schedule-records';
import { EventsEditor } from './EventsEditor';
import { MonthCalendar, toggleChoice } from './MonthCalendar';

// "Holiday Quick Schedule": one day list for chosen holiday dates, or for the one
// holiday being edited.

export function HolidayQuickScheduleModal({
  editing,
  existingDates,
  use24Hour,
  onSave,
  onClose,
  toast,
}: {
  editing: ScheduleException | null;
  existingDates: readonly string[];
  use24Hour: boolean;
  onSave: (dates: string[], list: TimePeriod[], priority: number) => void;
  onClose: () => void;
  toast: { success: (text: string) => void; error: (text: string) => void };
}) {
  const [chosen, setChosen] = useState<CalendarChoice[]>([]);
  const [recurring, setRecurring] = useState(false);
  const [shownYear, setShownYear] = useState(new Date().getFullYear());
  const [state, setState] = useState(() => stateFromPeriods(editing?.TimePeriods));
  const { added, existing } = countChoice(chosen, recurring, existingDates);

  const apply = () => {
    const dates = editing ? [editing.CalendarEntry.Date] : expandChoices(chosen, recurring, shownYear);
    if (dates.length === 0) return toast.error('Please select at least one date');
    const result = editorResult(state);
    if (!result.ok) return toast.error(result.error);
    onSave(dates, result.list, editing ? editing.Priority : 1);
    toast.success(
      editing
        ? 'Holiday schedule updated successfully'
        : `Holiday schedule applied to ${dates.length} date${dates.length === 1 ? '' : 's'} successfully`,
    );
  };

  return (
    <OverlayDialog title="Holiday Quick Schedule" onClose={onClose}>
      {!editing && (
        <>
          <label className="font-14-regular">
            <input type="checkbox" checked={recurring} onChange={() => setRecurring((r) => !r)} />
            Set Recurring (every year up to 2050)
          </label>
          <div className="font-14-medium">Select dates to apply events to:</div>
          <MonthCalendar
            existingDates={existingDates}
            chosen={chosen}
            recurring={recurring}
            onShownYear={setShownYear}
            onToggle={(choice) => setChosen((c) => toggleChoice(c, choice, recurring))}
          />
          {chosen.length > 0 && <div className="font-12-regular">{chosen.length} date(s) selected</div>}
          {existingDates.length > 0 && (
            <div className="holiday-explanation font-12-regular">
              <p>
                <strong>Existing holidays</strong> are shown with a blue bullet/dot (•) in the bottom right
                corner:
              </p>
              <ul>
                <li>
                  <strong>Unselected</strong> (medium blue) = Will remain unchanged.
                </li>
                <li>
                  <strong>Selected</strong> (bright blue) = Will be updated with new events.
                </li>
              </ul>
              {added > 0 && (
                <p>
                  ✓ {added} new holiday{added > 1 ? 's' : ''} will be added.
                </p>
              )}
              {existing > 0 && (
                <p>
                  ↻ {existing} existing holiday{existing > 1 ? 's' : ''} will be updated.
                </p>
              )}
            </div>
          )}
        </>
      )}
      <EventsEditor
        state={state}
        onChange={setState}
        flavour={HOLIDAY_FLAVOUR}
        use24Hour={use24Hour}
        maxText="Maximum of 5 time events reached."
        replaceAdd
      />
      <div className="schedule-dialog-actions">
        <button type="button" className="schedule-button secondary" onClick={onClose}>
          Cancel
        </button>
        <button type="button" className="schedule-button primary" onClick={apply}>
          Apply to Selected Dates
        </button>
      </div>
    </OverlayDialog>
  );
}
