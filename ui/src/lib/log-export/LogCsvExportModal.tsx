import { useEffect, useId, useMemo, useRef, useState, type ReactNode } from 'react';
import { createPortal } from 'react-dom';
import { useToastContext } from '../../components/toasts/ToastProvider';
import { dialog } from '../bridge/dialog';
import { listen, readPayload } from '../bridge';
import {
  cancelTrendExport,
  exportDeviceHistoryCsv,
  exportLogCsv,
  revealInFileExplorer,
} from '../history/history-calls';
import { errorMessage } from '../history/history-messages';
import { EMPTY_RANGE, type DayRange } from '../../utils/calendar-days';
import { ExportCalendar } from './ExportCalendar';
import {
  countText,
  dayCounts,
  daysSummary,
  entryCount,
  fullRange,
  isExportCanceled,
  noDaysText,
  openingRange,
  progressDisplay,
  rowDay,
  selectedDays,
  suggestedFileName,
  type ExportProgress,
  type ExportSource,
  type HistorySource,
  type RowsSource,
} from './export-days';
import './log-export.css';

// The one dialog through which notifications and audit entries leave as CSV: days are
// picked on a calendar, a file is chosen, the back end writes it while the dialog shows
// its progress, and the folder of the result can be opened. Once the dialog is closed
// nothing of its export reaches it any more.

const TAG = '[LogCsvExportModal]';
const PROGRESS_EVENT = 'trend-server-export-progress';

export const EXPORT_NOTICE =
  'Logs may be exported for personal record retention. Once exported, those files are customer-managed records and are not maintained by the device. Customers are responsible for the storage, protection, retention, and integrity of exported files.';

export interface LogCsvExportModalProps {
  title: string;
  data?: RowsSource;
  history?: HistorySource;
  fileNamePrefix: string;
  initialRange?: DayRange | null;
  scopeNote?: string;
  locale?: string;
  onClose: () => void;
}

/** The progress bar with its label and percent. */
export function ExportProgressBar({ progress }: { progress: ExportProgress }) {
  const { label, percent } = progressDisplay(progress);
  return (
    <div className="export-progress" role="progressbar" aria-valuenow={percent} aria-label={label}>
      <div className="export-progress-text font-12-medium">
        <span>{label}</span>
        <span>{percent}%</span>
      </div>
      <div className="export-progress-track">
        <div className="export-progress-fill" style={{ width: `${percent}%` }} />
      </div>
    </div>
  );
}

/** A centred modal with its title and a close button. */
export function ExportFrame({
  title,
  onClose,
  onBackdrop,
  children,
  footer,
}: {
  title: string;
  onClose: () => void;
  onBackdrop?: () => void;
  children: ReactNode;
  footer: ReactNode;
}) {
  const titleId = useId();
  return createPortal(
    <div className="export-modal-root">
      <div className="export-modal-backdrop" onClick={onBackdrop} />
      <section className="export-modal" role="dialog" aria-modal="true" aria-labelledby={titleId}>
        <header className="export-modal-header">
          <h2 id={titleId} className="font-18-semibold">
            {title}
          </h2>
          <button type="button" className="export-modal-close" aria-label="Close" onClick={onClose}>
            ×
          </button>
        </header>
        <div className="export-modal-body">{children}</div>
        <footer className="export-modal-footer">{footer}</footer>
      </section>
    </div>,
    document.body,
  );
}

export function LogCsvExportModal({
  title,
  data,
  history,
  fileNamePrefix,
  initialRange,
  scopeNote,
  locale,
  onClose,
}: LogCsvExportModalProps) {
  const { showError } = useToastContext();
  const source: ExportSource | null = history ? { history } : data ? { data } : null;
  const counts = useMemo(
    () => (history ? dayCounts({ history }) : data ? dayCounts({ data }) : new Map<string, number>()),
    [history, data],
  );
  const available = useMemo(() => [...counts.keys()], [counts]);
  const [range, setRange] = useState<DayRange>(() => openingRange(available, initialRange));
  const [editing, setEditing] = useState(false);
  const [editError, setEditError] = useState('');
  const [exporting, setExporting] = useState(false);
  const [progress, setProgress] = useState<ExportProgress | null>(null);
  const [result, setResult] = useState<{ message: string; path: string } | null>(null);
  const open = useRef(true);
  const busy = useRef(false);
  const done = useRef<HTMLButtonElement>(null);

  const selected = selectedDays(available, range);
  const count = entryCount(counts, selected);

  // Leaving while the back end still writes stops its export.
  useEffect(
    () => () => {
      open.current = false;
      if (busy.current) stopBackendExport();
    },
    [],
  );
  useEffect(() => {
    if (result) done.current?.focus();
  }, [result]);

  const close = () => {
    if (!open.current) return;
    open.current = false;
    if (busy.current) {
      busy.current = false;
      stopBackendExport();
    }
    onClose();
  };

  const finishEditing = () => {
    if (!selected.length) {
      setEditError('At least 1 day must be selected to export');
      return;
    }
    setEditError('');
    setEditing(false);
  };

  const runExport = async () => {
    if (!source || exporting || count === 0) return;
    let path: string | null;
    try {
      path = await dialog.save({
        title,
        defaultPath: suggestedFileName(fileNamePrefix, selected),
        filters: [{ name: 'CSV', extensions: ['csv'] }],
      });
    } catch (error) {
      console.error(`${TAG} Save dialog failed:`, error);
      showError('Unable to open the save dialog. Please try again.');
      return;
    }
    if (!path || !open.current) return;
    busy.current = true;
    setExporting(true);
    setProgress({ stage: 'Preparing export', completed: 0, total: 1, percent: 0 });
    const stop = await listen(PROGRESS_EVENT, (event) => {
      if (!open.current || !busy.current) return;
      try {
        setProgress(readPayload<ExportProgress>(event.payload));
      } catch {
        // A progress report that cannot be read changes nothing.
      }
    }).catch(() => null);
    try {
      const answer =
        'history' in source
          ? await exportDeviceHistoryCsv({ ...source.history, locale }, path, selected)
          : await exportLogCsv({
              kind: source.data.kind,
              outputPath: path,
              rows: source.data.rows.filter((row) => {
                const day = rowDay(row, source.data.kind);
                return day !== null && selected.includes(day);
              }),
            });
      if (!open.current) return;
      const rows = Number(answer?.rows_exported ?? 0);
      setResult({
        message: rows === 1 ? '1 entry exported successfully' : `${rows} entries exported successfully`,
        path: String(answer?.output_path ?? path),
      });
    } catch (error) {
      if (!open.current || isExportCanceled(errorMessage(error))) return;
      console.error(`${TAG} Export failed:`, error);
      showError('Unable to export history. Please try again.');
    } finally {
      stop?.();
      busy.current = false;
      if (open.current) {
        setExporting(false);
        setProgress(null);
      }
    }
  };

  const reveal = async () => {
    if (!result?.path) return;
    try {
      await revealInFileExplorer(result.path);
    } catch (error) {
      showError(`Failed to reveal exported file: ${errorMessage(error)}`);
    }
  };

  const footer = result ? (
    <>
      <button type="button" className="export-button secondary" disabled={!result.path} onClick={reveal}>
        Show in Folder
      </button>
      <button type="button" className="export-button primary" ref={done} onClick={close}>
        Done
      </button>
    </>
  ) : (
    <>
      <span className="export-count font-12-medium">
        {selected.length > 0 && countText(count, selected.length)}
      </span>
      <button type="button" className="export-button secondary" onClick={close}>
        {exporting ? 'Cancel Export' : 'Cancel'}
      </button>
      <button
        type="button"
        className="export-button primary"
        disabled={exporting || count === 0}
        onClick={() => void runExport()}
      >
        {exporting ? 'Exporting…' : 'Export CSV'}
      </button>
    </>
  );

  return (
    <ExportFrame
      title={title}
      onClose={close}
      onBackdrop={exporting || result ? undefined : close}
      footer={footer}
    >
      {result ? (
        <section className="export-complete" aria-label="Export complete">
          <h3 className="font-16-semibold">Export complete</h3>
          <p className="font-14-regular" role="status">
            {result.message}
          </p>
          <p className="export-path font-12-regular">{result.path}</p>
        </section>
      ) : (
        <>
          <section className="export-days" aria-label="Days">
            {available.length === 0 || !source ? (
              <p className="font-14-regular">
                {source ? noDaysText(source) : 'No notifications available to export.'}
              </p>
            ) : (
              <>
                <div className="export-days-header">
                  <h3 className="font-14-semibold">{`Days (${selected.length}/${available.length})`}</h3>
                  {!editing && (
                    <button
                      type="button"
                      className="export-link"
                      disabled={exporting}
                      onClick={() => setEditing(true)}
                    >
                      Edit
                    </button>
                  )}
                </div>
                <p className="export-days-summary font-14-regular">{daysSummary(selected, available)}</p>
                {editing && (
                  <div className="export-days-editor">
                    <div className="export-days-links">
                      <button
                        type="button"
                        className="export-link"
                        onClick={() => setRange(fullRange(available))}
                      >
                        Select all
                      </button>
                      <button type="button" className="export-link" onClick={() => setRange(EMPTY_RANGE)}>
                        Clear
                      </button>
                      <button type="button" className="export-link" onClick={finishEditing}>
                        Done
                      </button>
                    </div>
                    <ExportCalendar available={available} range={range} onChange={setRange} />
                    {editError && (
                      <p className="export-error font-12-medium" role="alert">
                        {editError}
                      </p>
                    )}
                  </div>
                )}
              </>
            )}
          </section>
          {scopeNote && <p className="export-scope-note font-12-regular">{scopeNote}</p>}
          {progress && <ExportProgressBar progress={progress} />}
        </>
      )}
      <aside className="export-notice" aria-label="Export records notice">
        <h4 className="font-12-semibold">Export records notice</h4>
        <p className="font-12-regular">{EXPORT_NOTICE}</p>
      </aside>
    </ExportFrame>
  );
}

function stopBackendExport() {
  cancelTrendExport().catch((error: unknown) => console.error('Failed to cancel backend export:', error));
}
