import { useCallback, useEffect, useRef, useState } from 'react';
import { withCause } from '../../lib/failure-cause';
import { OverlayDialog } from '../../components/dialogs/OverlayDialog';
import { useToastContext } from '../../lib/toasts/toast-context';
import { dialog } from '../../lib/bridge/dialog';
import { csvImportMessage, importCsvPaths } from './csv-import';
import { isNativePackage, sizeText, thousands } from './export-rules';
import { FormatChoice, type TrendFormat } from './FormatChoice';
import type {
  FileDataSource,
  ImportedFile,
  NativeDataset,
  NativeTopic,
  TrendCommands,
} from './trend-commands';

// "Import Data": CSV files or one native package into the local trend store, the list
// of what was imported, and clearing it all.

export type ImportKind = TrendFormat;

const IMPORT_FORMATS = [
  ['csv', 'CSV'],
  ['native', 'Corvane Native Format'],
] as const;

export interface TrendImportModalProps {
  commands: TrendCommands;
  source: FileDataSource;
  hasGap: boolean;
  importing: boolean;
  setImporting: (on: boolean) => void;
  setProgress: (percent: number) => void;
  onImported: (kind: ImportKind) => void;
  onClearAll: () => Promise<boolean>;
  onClose: () => void;
}

const asList = (chosen: string | string[] | null) =>
  chosen === null ? [] : Array.isArray(chosen) ? chosen : [chosen];
const localTime = (text: string) => {
  const d = new Date(text.includes('T') || text.endsWith('Z') ? text : text.replace(' ', 'T'));
  return Number.isNaN(d.getTime()) ? text : d.toLocaleString();
};

export function TrendImportModal(props: TrendImportModalProps) {
  const { commands, source, importing, setImporting, setProgress, onImported } = props;
  const toasts = useToastContext();
  const [format, setFormat] = useState<ImportKind>(source.source === 'native' ? 'native' : 'csv');
  const [files, setFiles] = useState<ImportedFile[]>([]);
  const [datasets, setDatasets] = useState<NativeDataset[]>([]);
  const [removing, setRemoving] = useState<string | null>(null);
  const [clearing, setClearing] = useState(false);
  const [confirmClear, setConfirmClear] = useState(false);
  const [inspected, setInspected] = useState<{
    alias: string;
    bundleId: string;
    topics: NativeTopic[];
  } | null>(null);
  const [nativeRead, setNativeRead] = useState(false);
  const cancelled = useRef(false);

  const reload = useCallback(async () => {
    try {
      setFiles(await commands.getImportedFiles());
    } catch (error) {
      console.error('[TrendImportModal] Failed to load imported files:', error);
      toasts.showError(withCause("Couldn't load the imported files.", error));
    }
    try {
      setDatasets(await commands.getNativeDatasets());
    } catch (error) {
      console.error('[TrendImportModal] Failed to load native datasets:', error);
      toasts.showError(withCause("Couldn't load the imported Corvane Native Format data.", error));
    }
  }, [commands, toasts]);
  useEffect(() => void reload(), [reload]);

  const chooseFormat = (next: ImportKind) => {
    if (importing || next === format) return;
    if (next === 'csv' && source.source === 'native') {
      toasts.showError('Remove the current Corvane Native Format data before importing CSV files.');
      return;
    }
    if (next === 'native' && source.source === 'csv') {
      toasts.showError('Remove the current CSV data before importing a Corvane Native Format file.');
      return;
    }
    setFormat(next);
  };

  const importCsv = async () => {
    if (source.source === 'native') {
      toasts.showError('Remove the current Corvane Native Format data before importing CSV files.');
      return;
    }
    let paths: string[];
    try {
      paths = asList(
        await dialog.open({
          title: 'Select CSV files',
          multiple: true,
          filters: [{ name: 'CSV Files', extensions: ['csv'] }],
        }),
      );
    } catch (error) {
      console.error('[TrendImportModal] File dialog failed:', error);
      toasts.showError(withCause("Couldn't import the files. Try again.", error));
      return;
    }
    if (paths.length === 0) return;
    cancelled.current = false;
    setImporting(true);
    setProgress(0);
    try {
      const outcomes = await importCsvPaths(
        commands,
        paths,
        files.map((f) => f.filename),
        () => cancelled.current,
      );
      outcomes
        .filter((o) => !o.success)
        .forEach((o) => console.warn('[TrendImportModal] Not imported:', o.filename, o.error));
      setProgress(100);
      setTimeout(() => setProgress(0), 500);
      if (outcomes.some((o) => o.success)) {
        await reload();
        onImported('csv');
      }
      if (!cancelled.current) {
        const message = csvImportMessage(outcomes);
        if (message.error) toasts.showError(message.text);
        else toasts.showSuccess(message.text);
      }
    } finally {
      setImporting(false);
    }
  };

  const importNative = async () => {
    if (source.source === 'csv') {
      toasts.showError('Remove the current CSV data before importing a Corvane Native Format file.');
      return;
    }
    let path: string | undefined;
    try {
      path = asList(
        await dialog.open({
          title: 'Select Corvane Native Format package',
          filters: [{ name: 'Corvane Native Format', extensions: ['corvane', 'CORVANE'] }],
        }),
      )[0];
    } catch (error) {
      console.error('[TrendImportModal] File dialog failed:', error);
      toasts.showError(withCause("Couldn't import the files. Try again.", error));
      return;
    }
    if (!path) return;
    if (!isNativePackage(path)) {
      toasts.showError('Select a .corvane file.');
      return;
    }
    try {
      await commands.inspectNativeFormat(path);
      setNativeRead(true);
    } catch (error) {
      console.error('[TrendImportModal] Inspect failed:', error);
      toasts.showError(
        withCause(
          "Couldn't read this .corvane file. It may be damaged or from an unsupported version.",
          error,
        ),
      );
      return;
    }
    cancelled.current = false;
    setImporting(true);
    setProgress(0);
    try {
      const result = await commands.importNativeFormat(path);
      if (!result?.success) throw new Error(result?.error || 'No trend data was imported');
      setProgress(100);
      await reload();
      onImported('native');
      toasts.showSuccess(
        `Imported ${thousands(result.rows_imported)} values across ${result.columns_imported} data points`,
      );
    } catch (error) {
      if (!cancelled.current) {
        console.error('[TrendImportModal] Native import failed:', error);
        toasts.showError(withCause("Couldn't import the .corvane file. Try again.", error));
      }
    } finally {
      setImporting(false);
    }
  };

  const removeFile = async (file: ImportedFile) => {
    setRemoving(String(file.id));
    try {
      await commands.removeImportedFile(file.id);
      toasts.showSuccess(`Removed ${file.filename}`);
      await reload();
      onImported('csv');
    } catch (error) {
      console.error('[TrendImportModal] Remove failed:', error);
      toasts.showError(withCause("Couldn't remove the file. Try again.", error));
    } finally {
      setRemoving(null);
    }
  };

  const removeDataset = async (d: NativeDataset) => {
    const yes = await dialog
      .ask(`Delete the encrypted native dataset from ${d.source_alias}? This cannot be undone.`, {
        title: 'Delete Native Dataset',
        kind: 'warning',
      })
      .catch(() => false);
    if (!yes) return;
    try {
      await commands.deleteNativeDataset(d.bundle_id);
      toasts.showSuccess(`Removed data from ${d.source_alias}`);
      await reload();
      onImported('native');
    } catch (error) {
      console.error('[TrendImportModal] Delete failed:', error);
      toasts.showError(withCause("Couldn't remove the data. Try again.", error));
    }
  };

  const inspect = async (d: NativeDataset) => {
    if (inspected?.bundleId === d.bundle_id) {
      setInspected(null);
      return;
    }
    try {
      const topics = await commands.getNativeDatasetTopics(d.bundle_id);
      setInspected({ alias: d.source_alias, bundleId: d.bundle_id, topics });
    } catch (error) {
      console.error('[TrendImportModal] Inspect failed:', error);
      toasts.showError(withCause("Couldn't read the imported data. Try again.", error));
    }
  };

  const cancelImport = () => {
    cancelled.current = true;
    void commands.cancelTrendImport().catch((e) => console.warn('[TrendImportModal] Cancel failed:', e));
    setImporting(false);
    setProgress(0);
  };

  const clearAll = async () => {
    setConfirmClear(false);
    setClearing(true);
    const ok = await props.onClearAll();
    setClearing(false);
    if (ok) props.onClose();
    else await reload();
  };

  const count = files.length + datasets.length;
  const busy = importing || clearing;
  const storage = files.reduce((sum, f) => sum + (f.file_size || 0), 0);

  return (
    <OverlayDialog title="Import Data" onClose={busy ? undefined : props.onClose}>
      <div className="trend-import">
        <section>
          <h3 className="font-14-semibold">
            <span className="trend-step">1</span> Choose data format
          </h3>
          <FormatChoice
            label="Import format"
            name="trend-import-format"
            options={IMPORT_FORMATS}
            value={format}
            disabled={importing}
            onChange={chooseFormat}
          />
        </section>
        <section>
          {format === 'csv' ? (
            <>
              <h3 className="font-14-semibold">
                <span className="trend-step">2</span> Select CSV files
              </h3>
              <button type="button" className="primary" disabled={busy} onClick={() => void importCsv()}>
                {importing ? 'Importing...' : 'Select CSV Files'}
              </button>
              <p className="font-12-regular">CSV storage used: {sizeText(storage)}</p>
            </>
          ) : (
            <>
              <h3 className="font-14-semibold">
                <span className="trend-step">2</span> Select .corvane file
              </h3>
              <button type="button" className="primary" disabled={busy} onClick={() => void importNative()}>
                {importing ? 'Importing...' : nativeRead ? 'Choose Different File' : 'Select .corvane File'}
              </button>
            </>
          )}
        </section>
        {props.hasGap && (
          <p className="trend-warning font-12-regular">
            Imported data contains a gap longer than one day. The graph will leave that period blank.
          </p>
        )}
        <section aria-label="Imported data">
          <h3 className="font-14-semibold">Imported Data ({count})</h3>
          {count === 0 &&
            (importing ? (
              <div className="aurora-spinner" role="status" aria-label="Importing" />
            ) : (
              <p className="font-12-regular">
                No data imported yet. Choose CSV or Corvane Native Format above and select a file.
              </p>
            ))}
          <ul className="trend-imported-list">
            {files.map((f) => (
              <li key={`csv-${f.id}`}>
                <div>
                  <strong className="font-14-medium">{f.filename}</strong>
                  <p className="font-12-regular">
                    CSV • {sizeText(f.file_size)} • {f.row_count} rows • {f.column_count} columns •{' '}
                    {localTime(f.imported_at)}
                  </p>
                </div>
                <button
                  type="button"
                  title="Remove file and its data"
                  aria-label={`Remove ${f.filename}`}
                  disabled={busy || removing !== null}
                  onClick={() => void removeFile(f)}
                >
                  {removing === String(f.id) ? '...' : '×'}
                </button>
              </li>
            ))}
            {datasets.map((d) => (
              <li key={`native-${d.bundle_id}`}>
                <div>
                  <strong className="font-14-medium">{d.source_alias}</strong>
                  <p className="font-12-regular">
                    Native • {d.topic_count} data points • {d.chunk_count} chunks • {d.alarm_count} alarms •{' '}
                    {d.audit_count} audits • {localTime(d.imported_at)}
                  </p>
                </div>
                <button type="button" onClick={() => void inspect(d)}>
                  {inspected?.bundleId === d.bundle_id ? 'Hide' : 'Inspect'}
                </button>
                <button
                  type="button"
                  title="Delete native dataset"
                  aria-label={`Delete native dataset from ${d.source_alias}`}
                  disabled={busy}
                  onClick={() => void removeDataset(d)}
                >
                  ×
                </button>
              </li>
            ))}
          </ul>
          {inspected && (
            <div className="trend-inspect">
              <h4 className="font-14-semibold">{inspected.alias} Data Points</h4>
              <ul>
                {inspected.topics.map((t) => (
                  <li key={String(t.topic_id)}>
                    {t.display_name} <span>{t.unit || 'No unit'}</span>
                  </li>
                ))}
              </ul>
              <button type="button" onClick={() => setInspected(null)}>
                Close
              </button>
            </div>
          )}
        </section>
        {confirmClear && (
          <div className="trend-confirm" role="alertdialog" aria-label="Are you sure?">
            <p className="font-14-semibold">Are you sure?</p>
            <p className="font-12-regular">
              This will remove all imported data, including CSV files and Corvane Native Format datasets.
            </p>
            <button type="button" className="danger" onClick={() => void clearAll()}>
              Yes, Clear Data
            </button>
            <button type="button" onClick={() => setConfirmClear(false)}>
              Cancel
            </button>
          </div>
        )}
        <footer className="trend-dialog-footer">
          <button
            type="button"
            disabled={(count === 0 && source.source === 'none') || busy}
            onClick={() => setConfirmClear(true)}
          >
            {clearing ? 'Clearing...' : 'Clear Data'}
          </button>
          {importing && (
            <button type="button" onClick={cancelImport}>
              Cancel
            </button>
          )}
          <button type="button" className="primary" disabled={busy} onClick={props.onClose}>
            Done
          </button>
        </footer>
      </div>
    </OverlayDialog>
  );
}
