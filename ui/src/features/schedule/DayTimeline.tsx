import { isFullDay, occupiedPeriods } from '../../lib/schedule/day-periods';
import { minutesOf, type TimePeriod } from '../../lib/schedule/schedule-records';

// One day on a 1440-minute track, with the occupied periods marked and clickable.

const MARKERS: readonly [number, string][] = [
  [0, '12:00am'],
  [360, '6:00am'],
  [720, '12:00pm'],
  [1080, '6:00pm'],
  [1440, '12:00am'],
];
const TICKS = Array.from({ length: 49 }, (_, i) => i * 30);
const at = (minute: number) => `${(minute / 1440) * 100}%`;

export function DayTimeline({
  periods,
  format,
  onOpenEvent,
}: {
  periods: readonly TimePeriod[];
  format: (time: string) => string;
  onOpenEvent: (index: number) => void;
}) {
  const occupied = occupiedPeriods(periods);
  return (
    <div className="day-timeline">
      <div className="day-timeline-track">
        {periods.map((p, i) => {
          const start = minutesOf(p.TimeStart);
          return (
            <div
              key={i}
              className={`day-timeline-segment ${p.Value === 1 ? 'occupied' : 'unoccupied'}`}
              style={{ left: at(start), width: at(minutesOf(p.TimeEnd) - start) }}
            />
          );
        })}
        {TICKS.map((m) => (
          <span key={m} className="day-timeline-tick" style={{ left: at(m) }} />
        ))}
        {occupied.map((p, i) => (
          <button
            key={`bubble-${i}`}
            type="button"
            className="day-timeline-bubble font-12-regular"
            style={{ left: at(minutesOf(p.TimeStart)) }}
            onClick={() => onOpenEvent(i)}
          >
            {format(p.TimeStart)} - {format(p.TimeEnd)}
            <span>Occupied</span>
          </button>
        ))}
        {occupied.map((p, i) => (
          <span key={`end-${i}`} className="day-timeline-end" style={{ left: at(minutesOf(p.TimeEnd)) }} />
        ))}
      </div>
      <div className="day-timeline-markers font-12-regular">
        {MARKERS.map(([m, text]) => (
          <span key={m} style={{ left: at(m) }}>
            {text}
          </span>
        ))}
      </div>
      <div className="day-timeline-legend font-12-regular">
        <span className="unoccupied">Unoccupied</span>
        <span className="occupied">Occupied</span>
      </div>
      <ul className="day-timeline-list">
        {occupied.map((p, i) => (
          <li key={i}>
            <button type="button" className="font-14-regular" onClick={() => onOpenEvent(i)}>
              {format(p.TimeStart)} → {format(p.TimeEnd)} {isFullDay(p) ? '24hr Occupied' : 'Occupied'}
            </button>
          </li>
        ))}
      </ul>
    </div>
  );
}
