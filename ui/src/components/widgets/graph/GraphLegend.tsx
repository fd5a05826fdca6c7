import type { MonitoringPoint } from '../../../lib/catalogue';
import { isFaultGap, type SeriesPoint } from '../../../lib/samples';
import { lookupStatusCode } from '../../../lib/monitoring/status-codes';

// The entries below a graph: colour, point, latest value; a click hides or shows the
// series, hovering emphasises it, a status badge opens the status key at its code.

export interface LegendEntry {
  title: string;
  point: MonitoringPoint;
  colour: string;
  latest?: SeriesPoint;
  /** Display value of the latest sample (already converted). */
  latestValue: number | null;
  unit: string;
}

const shortTitle = (title: string) => (title.length > 28 ? `${title.slice(0, 25)}…` : title);

export function GraphLegend({
  entries,
  hidden,
  onToggle,
  onHover,
  onBadge,
  openCode,
  triggerId,
}: {
  entries: readonly LegendEntry[];
  hidden: readonly string[];
  onToggle: (title: string) => void;
  onHover: (title: string | null) => void;
  onBadge: (code: string) => void;
  openCode: string | null;
  triggerId: string;
}) {
  if (entries.length === 0)
    return <div className="graph-legend graph-legend--empty">Press the Edit Icon to Select Data</div>;
  return (
    <ul className="graph-legend" aria-label="Series">
      {entries.map((entry) => {
        const fault =
          entry.latest && isFaultGap(entry.latest) ? lookupStatusCode(entry.latest.statusCode) : null;
        const invalid = entry.latest?.invalidValue;
        const value = fault
          ? typeof invalid === 'number'
            ? `${invalid.toFixed(entry.point.decimals ?? 1)}`
            : 'No value'
          : entry.latestValue === null
            ? '--'
            : `${entry.latestValue.toFixed(entry.point.decimals ?? 1)}${entry.unit ? ` ${entry.unit}` : ''}`;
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
              <span className={`graph-legend-value${fault ? ' legend-value--fault' : ''}`}>{value}</span>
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
