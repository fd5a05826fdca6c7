import { dialog } from '../bridge/dialog';
import { listen, readPayload } from '../bridge';
import { cancelTrendExport, exportDeviceHistoryCsv, exportLogCsv } from '../history/history-calls';
import { rowDay, type ExportProgress, type ExportSource } from './export-days';
import { PROGRESS_EVENT } from './useExportProgress';

// The back-end calls of the log CSV export dialog (components/log-export): the file to
// write, the export's progress reports, the export itself and its cancellation.

export function chooseCsvFile(title: string, defaultPath: string): Promise<string | null> {
  return dialog.save({ title, defaultPath, filters: [{ name: 'CSV', extensions: ['csv'] }] });
}

// Resolves to the listener's stop, or null when it could not be set up. A report that
// cannot be read is skipped.
export function listenExportProgress(
  onProgress: (progress: ExportProgress) => void,
): Promise<(() => void) | null> {
  return listen(PROGRESS_EVENT, (event) => {
    let progress: ExportProgress;
    try {
      progress = readPayload<ExportProgress>(event.payload);
    } catch {
      return;
    }
    onProgress(progress);
  }).catch(() => null);
}

export function writeLogCsv(source: ExportSource, path: string, selected: string[], locale?: string) {
  return 'history' in source
    ? exportDeviceHistoryCsv({ ...source.history, locale }, path, selected)
    : exportLogCsv({
        kind: source.data.kind,
        outputPath: path,
        rows: source.data.rows.filter((row) => {
          const day = rowDay(row, source.data.kind);
          return day !== null && selected.includes(day);
        }),
      });
}

export function stopBackendExport() {
  cancelTrendExport().catch((error: unknown) => console.error('Failed to cancel backend export:', error));
}
