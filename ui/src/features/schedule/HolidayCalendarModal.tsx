import { useState } from 'react';
import { OverlayDialog } from '../../components/dialogs/OverlayDialog';
import {
  calendarResultText,
  countChoice,
  dateValue,
  expandChoices,
  type CalendarChoice,
} from '../../lib/schedule/holidays';
import { MonthCalendar, toggleChoice } from './MonthCalendar';

// "Select Holiday Dates": chosen new days become holidays, chosen existing ones go.

const pad = (n: number) => String(n).padStart(2, '0');

export function choicesOf(dates: readonly string[]): CalendarChoice[] {
  return dates
    .map(dateValue)
    .filter((d): d is Date => d !== null)
    .map((d) => ({ year: d.getFullYear(), month: d.getMonth() + 1, day: d.getDate() }));
}

export function ChoiceSummary({
  chosen,
  recurring,
}: {
  chosen: readonly CalendarChoice[];
  recurring: boolean;
}) {
  if (chosen.length === 0) return null;
  const sorted = [...chosen].sort((a, b) => a.year - b.year || a.month - b.month || a.day - b.day);
  return (
    <div className="holiday-choice font-12-regular">
      Selected: {chosen.length} date{chosen.length > 1 ? 's' : ''}
      {chosen.length <= 5 && (
        <ul>
          {sorted.map((c) => (
            <li key={`${c.year}-${c.month}-${c.day}`}>
              {recurring ? `${pad(c.month)}/${pad(c.day)}` : `${pad(c.month)}/${pad(c.day)}/${c.year}`}
            </li>
          ))}
        </ul>
      )}
    </div>
  );
}

export function HolidayCalendarModal({
  existingDates,
  onSave,
  onClose,
  toast,
}: {
  existingDates: readonly string[];
  onSave: (dates: string[]) => void;
  onClose: () => void;
  toast: { success: (text: string) => void; error: (text: string) => void };
}) {
  const [chosen, setChosen] = useState<CalendarChoice[]>([]);
  const [recurring, setRecurring] = useState(false);
  const [shownYear, setShownYear] = useState(new Date().getFullYear());
  const { added, existing } = countChoice(chosen, recurring, existingDates);
  const save = () => {
    if (chosen.length === 0) return toast.error('No dates selected');
    onSave(expandChoices(chosen, recurring, shownYear));
    toast.success(calendarResultText(added, existing));
  };
  return (
    <OverlayDialog title="Select Holiday Dates" onClose={onClose}>
      <MonthCalendar
        existingDates={existingDates}
        chosen={chosen}
        recurring={recurring}
        onShownYear={setShownYear}
        onToggle={(choice) => setChosen((c) => toggleChoice(c, choice, recurring))}
      />
      <label className="font-14-regular">
        <input type="checkbox" checked={recurring} onChange={() => setRecurring((r) => !r)} />
        Set Recurring (every year up to 2050)
      </label>
      <ChoiceSummary chosen={chosen} recurring={recurring} />
      {existingDates.length > 0 && (
        <div className="holiday-explanation font-12-regular">
          <p>
            <strong>Existing holidays</strong> are shown with a blue bullet/dot (•) in the bottom right
            corner:
          </p>
          <ul>
            <li>
              <strong>Unselected</strong> (medium blue) = Will remain unchanged
            </li>
            <li>
              <strong>Selected</strong> (bright blue) = Will be removed
            </li>
          </ul>
          {added > 0 && (
            <p>
              ✓ {added} new holiday{added > 1 ? 's' : ''} will be added
            </p>
          )}
          {existing > 0 && (
            <p>
              ⚠️ {existing} existing holiday{existing > 1 ? 's' : ''} will be removed
            </p>
          )}
        </div>
      )}
      <div className="schedule-dialog-actions">
        <button
          type="button"
          className="schedule-button danger"
          onClick={() => setChosen(choicesOf(existingDates))}
        >
          Clear All Holidays
        </button>
        <button type="button" className="schedule-button secondary" onClick={onClose}>
          Cancel
        </button>
        <button
          type="button"
          className="schedule-button primary"
          disabled={chosen.length === 0}
          onClick={save}
        >
          Save Dates
        </button>
      </div>
    </OverlayDialog>
  );
}
