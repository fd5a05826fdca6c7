import './hour-bars.css';

// Twenty-four bars of counts per hour of the day, as the log pages chart them: each
// bar's height is its share of the highest count (at least 3 %), marked by its band.

const SEPARATED_AFTER = new Set([5, 11, 17]);

/** The bar height in percent of the highest count, at least 3, and its band. */
export function barOf(count: number, highest: number): { height: number; level: string } {
  const height = Math.max(3, (count / Math.max(1, highest)) * 100);
  const level = height >= 75 ? 'high' : height >= 50 ? 'medium-high' : height >= 25 ? 'medium-low' : '';
  return { height, level };
}

/** "12AM", "1AM" … "11AM", "12PM", "1PM" … "11PM". */
export const hourLabel = (hour: number) => `${hour % 12 || 12}${hour < 12 ? 'AM' : 'PM'}`;

export function HourBars({
  hours,
  hour24 = false,
  tooltips = true,
  unitWord,
}: {
  hours: readonly number[];
  hour24?: boolean;
  tooltips?: boolean;
  /** "alert" or "change": the tooltip's counted word. */
  unitWord: string;
}) {
  const counts = Array.from({ length: 24 }, (_, h) => Number(hours[h] ?? 0) || 0);
  const highest = Math.max(1, ...counts);
  const axis = hour24
    ? ['00:00', '06:00', '12:00', '18:00', '00:00']
    : ['12AM', '6AM', '12PM', '6PM', '12AM'];
  return (
    <div className="hour-chart">
      <div className="hour-bars">
        {counts.map((count, hour) => {
          const bar = barOf(count, highest);
          return (
            <div key={hour} className={`hour-slot${SEPARATED_AFTER.has(hour) ? ' separated' : ''}`}>
              <div
                className={`hour-bar ${bar.level}`.trim()}
                style={{ height: `${bar.height}%` }}
                title={tooltips ? `${hourLabel(hour)} - ${count} ${unitWord}(s)` : undefined}
                data-count={count}
              />
            </div>
          );
        })}
      </div>
      <div className="hour-axis font-10-regular">
        {axis.map((label, n) => (
          <span key={n}>{label}</span>
        ))}
      </div>
    </div>
  );
}
