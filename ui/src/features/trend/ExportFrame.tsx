import { useEffect, useState, type ReactNode } from 'react';
import { OverlayDialog } from '../../components/dialogs/OverlayDialog';
import { listen, readPayload } from '../../lib/bridge';
import { clickDay, type DayChoice } from './date-range';
import { daysBetween, daysSummary, progressLabel, type Progress } from './export-rules';
import { MonthCalendar } from './MonthCalendar';

// The parts the trend export dialogs share: the frame with its records notice, progress
// and completion view, the days section and the data-point section.

export const PROGRESS_EVENT = 'trend-server-export-progress';

/** Progress events while `active`, replacing the shown record. */
export function useExportProgress(active: boolean, setProgress: (p: Progress) => void) {
  useEffect(() => {
    if (!active) return;
    let off: (() => void) | null = null;
    let gone = false;
    void listen(PROGRESS_EVENT, (event) => {
      const p = readPayload(event.payload) as Partial<Progress> | null;
      if (p && typeof p.stage === 'string')
        setProgress({
          stage: p.stage,
          completed: Number(p.completed) || 0,
          total: Number(p.total) || 0,
          percent: Number(p.percent) || 0,
        });
    }).then((u) => (gone ? void u() : (off = u)));
    return () => {
      gone = true;
      off?.();
    };
  }, [active, setProgress]);
}

export interface ExportFrameProps {
  title: string;
  children: ReactNode;
  /** Shown while an export runs. */
  progress: { label: string; percent: number } | null;
  done: { message: string; path: string } | null;
  summary?: ReactNode;
  actions: ReactNode;
  dismissLabel?: string;
  onCancel: () => void;
  onReveal: (path: string) => void;
  onClose: () => void;
}

export function ExportFrame(props: ExportFrameProps) {
  const { progress, done } = props;
  return (
    <OverlayDialog title={props.title} onClose={progress ? undefined : props.onClose}>
      <div className="trend-export">
        {done ? (
          <section aria-label="Export complete" className="trend-export-done">
            <h3 className="font-16-semibold">Export complete</h3>
            <p className="font-14-regular" role="status">
              {done.message}
            </p>
          </section>
        ) : (
          props.children
        )}
        <aside className="trend-export-notice" aria-label="Export records notice">
          <h4 className="font-12-semibold">Export records notice</h4>
          <p className="font-12-regular">
            Logs may be exported for personal record retention. Once exported, those files are
            customer-managed records and are not maintained by the device. Customers are responsible for the
            storage, protection, retention, and integrity of exported files.
          </p>
        </aside>
        {progress && (
          <div
            className="trend-export-progress"
            role="progressbar"
            aria-label={progress.label}
            aria-valuenow={progress.percent}
          >
            <span>{progressLabel(progress.label)}</span>
            <span>{progress.percent}%</span>
            <div className="trend-export-bar" style={{ width: `${progress.percent}%` }} />
          </div>
        )}
        <footer className="trend-dialog-footer">
          {done ? (
            <>
              <button type="button" disabled={!done.path} onClick={() => props.onReveal(done.path)}>
                Show in Folder
              </button>
              <button type="button" className="primary" autoFocus onClick={props.onClose}>
                Done
              </button>
            </>
          ) : (
            <>
              {props.summary && <span className="font-12-regular trend-export-summary">{props.summary}</span>}
              <button type="button" onClick={progress ? props.onCancel : props.onClose}>
                {progress ? 'Cancel Export' : (props.dismissLabel ?? 'Cancel')}
              </button>
              {props.actions}
            </>
          )}
        </footer>
      </div>
    </OverlayDialog>
  );
}

/** The days section: a summary, and after "Edit" a calendar of the available days. */
export function DaysSection({
  available,
  choice,
  onChoice,
  emptyText,
  onError,
}: {
  available: readonly string[];
  choice: DayChoice;
  onChoice: (c: DayChoice) => void;
  emptyText: string;
  onError: (text: string) => void;
}) {
  const [editing, setEditing] = useState(false);
  const selected = daysBetween(available, choice.first, choice.last);
  const last = available[available.length - 1] ?? '';
  const set = new Set(available);
  if (available.length === 0)
    return (
      <section className="trend-export-section">
        <h3 className="font-14-semibold">Days (0/0)</h3>
        <p className="font-12-regular">{emptyText}</p>
      </section>
    );
  return (
    <section className="trend-export-section" aria-label="Days">
      <h3 className="font-14-semibold">
        Days ({selected.length}/{available.length})
      </h3>
      {!editing ? (
        <p className="font-12-regular">
          {daysSummary(selected, available)}{' '}
          <button type="button" className="link" onClick={() => setEditing(true)}>
            Edit
          </button>
        </p>
      ) : (
        <div>
          <MonthCalendar
            opensOn={last}
            available={set}
            isChosen={(day) => selected.includes(day)}
            onDay={(day) => onChoice(clickDay(choice, day))}
          />
          <p>
            <button type="button" className="link" onClick={() => onChoice({ first: available[0], last })}>
              Select all
            </button>
            <button type="button" className="link" onClick={() => onChoice({ first: null, last: null })}>
              Clear
            </button>
            <button
              type="button"
              className="link"
              onClick={() =>
                selected.length ? setEditing(false) : onError('At least 1 day must be selected to export')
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
