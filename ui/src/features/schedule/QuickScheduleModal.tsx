import { useState } from 'react';
import { OverlayDialog } from '../../components/dialogs/OverlayDialog';
import { QUICK_FLAVOUR, editorResult, stateFromPeriods } from '../../lib/schedule/events-editor';
import { WEEK_DAYS, type TimePeriod, type WeekDay } from '../../lib/schedule/schedule-records';
import { EventsEditor } from './EventsEditor';

// One day list applied to several days at once.

const PRESETS: readonly [string, readonly WeekDay[]][] = [
  ['Weekdays', ['Monday', 'Tuesday', 'Wednesday', 'Thursday', 'Friday']],
  ['Weekend', ['Saturday', 'Sunday']],
  ['All Days', WEEK_DAYS],
  ['Clear', []],
];

export interface QuickScheduleModalProps {
  use24Hour: boolean;
  onSave: (days: WeekDay[], list: TimePeriod[]) => void;
  onClose: () => void;
  toast: { success: (text: string) => void; error: (text: string) => void };
}

export function QuickScheduleModal({ use24Hour, onSave, onClose, toast }: QuickScheduleModalProps) {
  const [days, setDays] = useState<Set<WeekDay>>(new Set());
  const [state, setState] = useState(() => stateFromPeriods(undefined));
  const apply = () => {
    if (days.size === 0) return toast.error('Please select at least one day');
    const result = editorResult(state);
    if (!result.ok) return toast.error(result.error);
    const chosen = WEEK_DAYS.filter((d) => days.has(d));
    onSave(chosen, result.list);
    toast.success(`Schedule applied to ${chosen.length} day${chosen.length > 1 ? 's' : ''} successfully`);
  };
  return (
    <OverlayDialog title="Quick Schedule" onClose={onClose}>
      <div className="font-14-medium">Select days to apply events to:</div>
      <div className="schedule-presets">
        {PRESETS.map(([label, preset]) => (
          <button
            key={label}
            type="button"
            className="schedule-button secondary"
            onClick={() => setDays(new Set(preset))}
          >
            {label}
          </button>
        ))}
      </div>
      <div className="schedule-day-checks">
        {WEEK_DAYS.map((day) => (
          <label key={day} className="font-14-regular">
            <input
              type="checkbox"
              checked={days.has(day)}
              onChange={() =>
                setDays((current) => {
                  const next = new Set(current);
                  if (next.has(day)) next.delete(day);
                  else next.add(day);
                  return next;
                })
              }
            />
            {day}
          </label>
        ))}
      </div>
      <EventsEditor
        state={state}
        onChange={setState}
        flavour={QUICK_FLAVOUR}
        use24Hour={use24Hour}
        maxText="Maximum of 5 time periods reached"
        replaceAdd
      />
      <div className="schedule-dialog-actions">
        <button type="button" className="schedule-button secondary" onClick={onClose}>
          Cancel
        </button>
        <button type="button" className="schedule-button primary" onClick={apply}>
          Apply to Selected Days
        </button>
      </div>
    </OverlayDialog>
  );
}
