import { useState } from 'react';

// The data-point section of the trend export dialogs: a summary, and after "Edit" a
// search and one check box per point.

export interface PointChoice {
  id: string;
  label: string;
  search: string;
}

/** The data-point section: a summary, and after "Edit" a search and one check box per point. */
export function PointsSection({
  points,
  chosen,
  onChosen,
  onError,
}: {
  points: readonly PointChoice[];
  chosen: readonly string[];
  onChosen: (ids: string[]) => void;
  onError: (text: string) => void;
}) {
  const [editing, setEditing] = useState(false);
  const [query, setQuery] = useState('');
  const summary =
    chosen.length === 0
      ? 'No data points selected'
      : chosen.length === points.length
        ? 'All data points selected'
        : `${chosen.length} of ${points.length} selected`;
  const shown = points.filter((p) => p.search.includes(query.trim().toLowerCase()));
  return (
    <section className="trend-export-section" aria-label="Data points">
      <h3 className="font-14-semibold">
        Data points ({chosen.length}/{points.length})
      </h3>
      {!editing ? (
        <p className="font-12-regular">
          {summary}{' '}
          <button type="button" className="link" onClick={() => setEditing(true)}>
            Edit
          </button>
        </p>
      ) : (
        <div>
          <input
            type="search"
            placeholder="Search data points..."
            value={query}
            onChange={(e) => setQuery(e.target.value)}
          />
          <ul className="trend-point-list">
            {shown.map((p) => (
              <li key={p.id}>
                <label>
                  <input
                    type="checkbox"
                    checked={chosen.includes(p.id)}
                    onChange={() =>
                      onChosen(chosen.includes(p.id) ? chosen.filter((c) => c !== p.id) : [...chosen, p.id])
                    }
                  />
                  {p.label}
                </label>
              </li>
            ))}
          </ul>
          <p>
            <button type="button" className="link" onClick={() => onChosen(points.map((p) => p.id))}>
              Select all
            </button>
            <button type="button" className="link" onClick={() => onChosen([])}>
              Clear
            </button>
            <button
              type="button"
              className="link"
              onClick={() =>
                chosen.length
                  ? setEditing(false)
                  : onError('At least 1 data point must be selected to export')
              }
            >
              Done
            </button>
          </p>
        </div>
      )}
    </section>
  );
}
