import { useEffect, useMemo, useRef, useState } from 'react';
import { useToastContext } from '../../lib/toasts/toast-context';
import { revealInFileExplorer } from '../../lib/history/history-calls';
import { errorMessage } from '../../lib/history/history-messages';
import {
  chooseCsvFile,
  listenExportProgress,
  stopBackendExport,
  writeLogCsv,
} from '../../lib/log-export/log-csv-export';
import type { DayRange } from '../../utils/calendar-days';
import { DaysSection } from './DaysSection';
import {
  countText,
  dayCounts,
  entryCount,
  isExportCanceled,
  noDaysText,
  openingRange,
  progressDisplay,
  selectedDays,
  suggestedFileName,
  type ExportProgress,
  type ExportSource,
  type HistorySource,
  type RowsSource,
} from '../../lib/log-export/export-days';
import { ExportFrame } from './ExportFrame';

// The one dialog through which notifications and audit entries leave as CSV: days are
// picked on a calendar, a file is chosen, the back end writes it while the dialog shows
// its progress, and the folder of the result can be opened. Once the dialog is closed
// nothing of its export reaches it any more.

const TAG = '[LogCsvExportModal]';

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
  const [exporting, setExporting] = useState(false);
  const [progress, setProgress] = useState<ExportProgress | null>(null);
  const [result, setResult] = useState<{ message: string; path: string } | null>(null);
  const open = useRef(true);
  const busy = useRef(false);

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

  const close = () => {
    if (!open.current) return;
    open.current = false;
    if (busy.current) {
      busy.current = false;
      stopBackendExport();
    }
    onClose();
  };

  const runExport = async () => {
    if (!source || exporting || count === 0) return;
    let path: string | null;
    try {
      path = await chooseCsvFile(title, suggestedFileName(fileNamePrefix, selected));
    } catch (error) {
      console.error(`${TAG} Save dialog failed:`, error);
      showError('Unable to open the save dialog. Please try again.');
      return;
    }
    if (!path || !open.current) return;
    busy.current = true;
    setExporting(true);
    setProgress({ stage: 'Preparing export', completed: 0, total: 1, percent: 0 });
    const stop = await listenExportProgress((report) => {
      if (open.current && busy.current) setProgress(report);
    });
    try {
      const answer = await writeLogCsv(source, path, selected, locale);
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

  return (
    <ExportFrame
      title={title}
      progress={progress && progressDisplay(progress)}
      done={result}
      summary={selected.length > 0 && countText(count, selected.length)}
      actions={
        <button
          type="button"
          className="export-button primary"
          disabled={exporting || count === 0}
          onClick={() => void runExport()}
        >
          {exporting ? 'Exporting…' : 'Export CSV'}
        </button>
      }
      onCancel={close}
      onReveal={() => void reveal()}
      onClose={close}
    >
      {source ? (
        <DaysSection
          available={available}
          range={range}
          onRange={setRange}
          emptyText={noDaysText(source)}
          disabled={exporting}
        />
      ) : (
        <section className="export-days" aria-label="Days">
          <p className="font-14-regular">No notifications available to export.</p>
        </section>
      )}
      {scopeNote && <p className="export-scope-note font-12-regular">{scopeNote}</p>}
    </ExportFrame>
  );
}
