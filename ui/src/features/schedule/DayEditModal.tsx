import { useState } from 'react';
import { OverlayDialog } from '../../components/dialogs/OverlayDialog';
import { DAY_FLAVOUR, editorResult, stateFromDay } from '../../lib/schedule/events-editor';
import type { TimePeriod } from '../../lib/schedule/schedule-records';
import { EventsEditor } from './EventsEditor';

// One day's events.

export interface DayEditModalProps {
  day: string;
  periods: readonly TimePeriod[];
  highlight?: number | null;
  use24Hour: boolean;
  onSave: (list: TimePeriod[]) => void;
  onClose: () => void;
  toast: { success: (text: string) => void; error: (text: string) => void };
}

export function DayEditModal({
  day,
  periods,
  highlight = null,
  use24Hour,
  onSave,
  onClose,
  toast,
}: DayEditModalProps) {
  const [state, setState] = useState(() => stateFromDay(periods));
  const [marked, setMarked] = useState<number | null>(highlight);
  const save = () => {
    const result = editorResult(state);
    if (!result.ok) return toast.error(result.error);
    onSave(result.list);
    toast.success(`${day} schedule saved successfully`);
  };
  return (
    <OverlayDialog title={`Edit ${day} Schedule`} onClose={onClose}>
      <EventsEditor
        state={state}
        onChange={setState}
        flavour={DAY_FLAVOUR}
        use24Hour={use24Hour}
        maxText="Maximum of 5 events reached"
        replaceAdd={false}
        highlight={marked}
        onClearHighlight={() => setMarked(null)}
      />
      <div className="schedule-dialog-actions">
        <button type="button" className="schedule-button secondary" onClick={onClose}>
          Cancel
        </button>
        <button type="button" className="schedule-button primary" onClick={save}>
          Save Schedule
        </button>
      </div>
    </OverlayDialog>
  );
}
