import { useMemo } from 'react';
import type { MonitoringPoint } from '../../../lib/catalogue';
import { LiveText } from '../../../lib/live/LiveText';
import type { TopicValueSource } from '../../../lib/live/topic-values';
import { sampleNumber } from '../../../lib/monitoring/graph-data';
import { isFaultGap, type SeriesPoint } from '../../../lib/samples';
import type { StatusCodeInfo } from '../../../lib/monitoring/status-codes';

// The entries below a graph: colour, point, latest value; a click hides or shows the
// series, hovering emphasises it, a status badge opens the status key at its code. Each
// entry's value is a text of its own, written as the latest sample changes.

export interface LegendEntry {
  title: string;
  point: MonitoringPoint;
  colour: string;
  /** The status of the latest sample when it is a fault. */
  fault: Pick<StatusCodeInfo, 'code' | 'short'> | null;
}

/** The value an entry shows for its latest sample: the fault's value, or the number in the display unit. */
export function legendValueText(
  latest: SeriesPoint | undefined,
  point: MonitoringPoint,
  toDisplay: (value: number) => number,
  unit: string,
): string {
  const decimals = point.decimals ?? 1;
  if (latest && isFaultGap(latest)) {
    const invalid = latest.invalidValue;
    return typeof invalid === 'number' ? invalid.toFixed(decimals) : 'No value';
  }
  const value = sampleNumber(latest);
  return value === null ? '--' : `${toDisplay(value).toFixed(decimals)}${unit ? ` ${unit}` : ''}`;
}

const shortTitle = (title: string) => (title.length > 28 ? `${title.slice(0, 25)}…` : title);
const asText = ([text]: readonly (string | undefined)[]) => text ?? '--';

export function GraphLegend({
  entries,
  values,
  hidden,
  onToggle,
  onHover,
  onBadge,
  openCode,
  triggerId,
}: {
  entries: readonly LegendEntry[];
  /** Each entry's value text, by title. */
  values: TopicValueSource;
  hidden: readonly string[];
  onToggle: (title: string) => void;
  onHover: (title: string | null) => void;
  onBadge: (code: string) => void;
  openCode: string | null;
  triggerId: string;
}) {
  const keys = useMemo(() => new Map(entries.map((e) => [e.title, [e.title]])), [entries]);
  if (entries.length === 0)
    return <div className="graph-legend graph-legend--empty">Press the Edit Icon to Select Data</div>;
  return (
    <ul className="graph-legend" aria-label="Series">
      {entries.map((entry) => {
        const { fault } = entry;
        const isHidden = hidden.includes(entry.title);
        const isOpen = fault !== null && openCode === fault.code;
        return (
          <li
            key={entry.title}
            className={`graph-legend-entry${isHidden ? ' graph-legend-entry--hidden' : ''}`}
            onMouseEnter={() => onHover(entry.title)}
            onMouseLeave={() => onHover(null)}
          >
            <button
              type="button"
              className="graph-legend-toggle"
              aria-pressed={!isHidden}
              onClick={() => onToggle(entry.title)}
            >
              <span className="graph-legend-swatch" style={{ background: entry.colour }} />
              <span className="graph-legend-title">{shortTitle(entry.point.title)}:</span>
              <LiveText
                className={`graph-legend-value${fault ? ' legend-value--fault' : ''}`}
                source={values}
                keys={keys.get(entry.title)!}
                format={asText}
              />
            </button>
            {fault && (
              <button
                type="button"
                className={`graph-legend-badge${isOpen ? ' graph-legend-badge--active' : ''}`}
                data-status-key-trigger={triggerId}
                title={isOpen ? 'Close the status key' : `Open status ${fault.code} in the status key`}
                aria-pressed={isOpen}
                onClick={(e) => {
                  e.stopPropagation();
                  onBadge(fault.code);
                }}
              >
                {fault.short}
              </button>
            )}
          </li>
        );
      })}
    </ul>
  );
}
