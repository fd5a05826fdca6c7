import { MAX_EVENTS } from '../../lib/schedule/day-periods';
import {
  addEvent,
  deleteEvent,
  editEvent,
  toggleClear,
  toggleOccupied,
  type EventsFlavour,
  type EventsState,
} from '../../lib/schedule/events-editor';
import { TimeSelector } from '../../components/fields/TimeSelector';

// The options and the event list of the schedule dialogs.

export interface EventsEditorProps {
  state: EventsState;
  onChange: (next: EventsState) => void;
  flavour: EventsFlavour;
  use24Hour: boolean;
  /** The text shown at five events; `replaceAdd` shows it instead of the add button. */
  maxText: string;
  replaceAdd: boolean;
  highlight?: number | null;
  onClearHighlight?: () => void;
}

export function EventsEditor({
  state,
  onChange,
  flavour,
  use24Hour,
  maxText,
  replaceAdd,
  highlight = null,
  onClearHighlight,
}: EventsEditorProps) {
  const optionChecked = state.occupied || state.clear;
  const full = !optionChecked && state.events.length >= MAX_EVENTS;
  return (
    <div className="schedule-events">
      <div className="schedule-events-label font-14-medium">Set Events</div>
      <label className="schedule-option font-14-regular">
        <input type="checkbox" checked={state.clear} onChange={() => onChange(toggleClear(state, flavour))} />
        Clear Schedule (24hr Unocc.)
      </label>
      <label className="schedule-option font-14-regular">
        <input
          type="checkbox"
          checked={state.occupied}
          onChange={() => onChange(toggleOccupied(state, flavour))}
        />
        24 Hour Occupied
      </label>
      {!optionChecked && (
        <ol className="schedule-event-list" onClick={onClearHighlight}>
          {state.events.map((event, index) => (
            <li key={index} className={`schedule-event${highlight === index ? ' highlighted' : ''}`}>
              <span className="font-12-medium">Event {index + 1}</span>
              <TimeSelector
                label="Start Time"
                value={event.start}
                use24Hour={use24Hour}
                onChange={(start) => onChange(editEvent(state, index, { start }))}
              />
              <TimeSelector
                label="End Time"
                value={event.end}
                use24Hour={use24Hour}
                onChange={(end) => onChange(editEvent(state, index, { end }))}
              />
              {state.events.length > 1 && (
                <button
                  type="button"
                  className="schedule-event-delete"
                  aria-label={`Delete event ${index + 1}`}
                  onClick={() => onChange(deleteEvent(state, index))}
                >
                  ×
                </button>
              )}
            </li>
          ))}
        </ol>
      )}
      {full && replaceAdd ? (
        <div className="schedule-events-max font-12-regular">{maxText}</div>
      ) : (
        <>
          {full && <div className="schedule-events-max font-12-regular">{maxText}</div>}
          <button
            type="button"
            className="schedule-button secondary"
            disabled={full}
            onClick={() => onChange(addEvent(state, flavour))}
          >
            Add Event
          </button>
        </>
      )}
      <p className="schedule-note font-12-regular">
        Please ensure that events do not overlap and that start times are before end times.
      </p>
    </div>
  );
}
