import {
  TIME_ZONES,
  clockDisplay,
  DATE_ERROR,
  isAllowedDate,
  zoneOptionText,
} from '../../lib/schedule/unit-clock';
import { TimeSelector } from '../../components/fields/TimeSelector';
import type { useUnitClock } from './useUnitClock';

// "RTU Time Adjustment": the unit's clock, its mode, zone and a manual time and date.

const pad = (n: number) => String(n).padStart(2, '0');

export const EXPLANATION =
  'The RTU time can be set automatically or manually adjusted. Time zone can be changed in either mode. In manual mode, you can use the "Use Local Time" button to quickly set the RTU time to match your computer\'s time. Press cancel to revert unsaved changes.';

export function ClockSection({
  clock,
  use24Hour,
  onError,
}: {
  clock: ReturnType<typeof useUnitClock>;
  use24Hour: boolean;
  onError: (text: string) => void;
}) {
  const { automatic, edits, setEdits } = clock;
  const useLocalTime = () => {
    const now = new Date();
    setEdits({
      ...edits,
      time: `${pad(now.getHours())}:${pad(now.getMinutes())}:${pad(now.getSeconds())}`,
      date: `${now.getFullYear()}-${pad(now.getMonth() + 1)}-${pad(now.getDate())}`,
    });
  };
  const shownTime = edits.time ? edits.time.slice(0, 5) : '--:--';
  return (
    <section className="schedule-clock">
      <h3 className="font-16-semibold">RTU Time Adjustment</h3>
      <div className="font-14-regular">Current RTU Time: {clockDisplay(clock.clockText, use24Hour)}</div>
      <p className="schedule-note font-12-regular">{EXPLANATION}</p>
      <div className="schedule-clock-controls">
        <label className="font-14-regular">
          <input
            type="checkbox"
            role="switch"
            checked={automatic}
            onChange={() => clock.setAutomatic(!automatic)}
          />
          Auto
        </label>
        <div>
          <div className="font-12-medium">Time Adjustment</div>
          <TimeSelector
            label="Time Adjustment"
            value={shownTime}
            use24Hour={use24Hour}
            disabled={automatic}
            onChange={(time) => setEdits({ ...edits, time })}
          />
        </div>
        <label className="font-12-medium">
          Time Zone
          <select
            value={edits.timezone || clock.unitZone}
            onChange={(event) => setEdits({ ...edits, timezone: event.target.value })}
          >
            {TIME_ZONES.map((zone) => (
              <option key={zone.zone} value={zone.zone}>
                {zoneOptionText(zone)}
              </option>
            ))}
          </select>
        </label>
        <label className="font-12-medium">
          Date
          <input
            type="date"
            min="2024-01-01"
            max="2070-12-31"
            disabled={automatic}
            value={edits.date || clock.unitDate || ''}
            onChange={(event) => {
              const date = event.target.value;
              if (date && !isAllowedDate(date)) return onError(DATE_ERROR);
              setEdits({ ...edits, date });
            }}
          />
        </label>
        {!automatic && (
          <button type="button" className="schedule-button secondary" onClick={useLocalTime}>
            Use Local Time
          </button>
        )}
      </div>
      <div className="schedule-dialog-actions">
        <button
          type="button"
          className="schedule-button secondary"
          disabled={!clock.dirty}
          onClick={clock.cancel}
        >
          Cancel
        </button>
        <button
          type="button"
          className="schedule-button primary"
          disabled={!clock.dirty}
          onClick={() => void clock.save()}
        >
          Save Time Adjustments
        </button>
      </div>
    </section>
  );
}
