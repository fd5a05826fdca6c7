import { useState } from 'react';
import { withCause } from '../../lib/failure-cause';
import { OverlayDialog } from '../../components/dialogs/OverlayDialog';
import { useToastContext } from '../../lib/toasts/toast-context';
import { dialog } from '../../lib/bridge/dialog';
import {
  importRefusal,
  plural,
  templateImportMessage,
  type TrendMode,
  type TrendTemplate,
} from './template-rules';
import { errorText, type TrendCommands } from './trend-commands';

// "Export Templates" and "Import Templates": template files out of and into the store.

export function ExportTemplatesDialog({
  commands,
  templates,
  onClose,
}: {
  commands: TrendCommands;
  /** The stored templates (not the built-in). */
  templates: readonly TrendTemplate[];
  onClose: () => void;
}) {
  const toasts = useToastContext();
  const [query, setQuery] = useState('');
  const [chosen, setChosen] = useState<string[]>([]);
  const [exporting, setExporting] = useState(false);
  const [done, setDone] = useState<{ message: string; folder: string } | null>(null);
  const [note, setNote] = useState('');
  const q = query.trim().toLowerCase();
  const shown = templates.filter(
    (t) => !q || t.name.toLowerCase().includes(q) || (t.description ?? '').toLowerCase().includes(q),
  );
  const all = chosen.length === templates.length && templates.length > 0;

  const run = async () => {
    if (chosen.length === 0) return toasts.showError('Select at least one template to export.');
    setNote('');
    setExporting(true);
    try {
      const folder = await commands.exportTrendTemplatesBatch(templates.filter((t) => chosen.includes(t.id)));
      const message = chosen.length === 1 ? 'Template exported' : `Exported ${chosen.length} templates`;
      toasts.showSuccess(message);
      setDone({ message, folder });
    } catch (error) {
      // A dismissed folder dialog is no failure: the dialog says so and stays for another try.
      if (errorText(error).includes('cancelled')) return setNote('Export cancelled');
      console.error('[ExportTemplates] Export failed:', error);
      toasts.showError(withCause("Couldn't export the templates. Try again.", error));
    } finally {
      setExporting(false);
    }
  };

  return (
    <OverlayDialog title="Export Templates" onClose={exporting ? undefined : onClose}>
      {done ? (
        <>
          <p role="status" className="font-14-regular">
            {done.message}
          </p>
          <footer className="trend-dialog-footer">
            <button
              type="button"
              onClick={() =>
                void commands
                  .revealInFileExplorer(done.folder)
                  .catch(() => toasts.showError("Couldn't open the export folder."))
              }
            >
              Show in Folder
            </button>
            <button type="button" className="primary" onClick={onClose}>
              Done
            </button>
          </footer>
        </>
      ) : templates.length === 0 ? (
        <>
          <p className="font-14-medium">No custom templates to export.</p>
          <p className="font-12-regular">Create a template first to export it.</p>
        </>
      ) : (
        <>
          <input
            type="search"
            placeholder="Search templates..."
            value={query}
            onChange={(e) => setQuery(e.target.value)}
          />
          <label>
            <input
              type="checkbox"
              checked={all}
              ref={(el) => {
                if (el) el.indeterminate = chosen.length > 0 && !all;
              }}
              onChange={() => setChosen(all ? [] : templates.map((t) => t.id))}
            />{' '}
            Select All ({templates.length})
          </label>
          {shown.length === 0 && <p className="font-12-regular">No templates match your search.</p>}
          <ul className="trend-template-list">
            {shown.map((t) => (
              <li key={t.id}>
                <label>
                  <input
                    type="checkbox"
                    checked={chosen.includes(t.id)}
                    onChange={() =>
                      setChosen((c) => (c.includes(t.id) ? c.filter((x) => x !== t.id) : [...c, t.id]))
                    }
                  />{' '}
                  {t.name}
                  <span className="font-12-regular">
                    {' '}
                    {plural(t.widgets.length, 'widget')} · {t.mode === 'device' ? 'Device Mode' : 'File Mode'}
                  </span>
                </label>
              </li>
            ))}
          </ul>
          {note && (
            <p role="status" className="font-12-regular">
              {note}
            </p>
          )}
          <footer className="trend-dialog-footer">
            <button type="button" onClick={onClose} disabled={exporting}>
              Cancel
            </button>
            <button type="button" className="primary" disabled={exporting} onClick={() => void run()}>
              {exporting ? 'Exporting...' : chosen.length ? `Export (${chosen.length})` : 'Export'}
            </button>
          </footer>
        </>
      )}
    </OverlayDialog>
  );
}

export function ImportTemplatesDialog({
  commands,
  mode,
  storedCount,
  onImported,
  onClose,
}: {
  commands: TrendCommands;
  mode: TrendMode;
  storedCount: number;
  onImported: () => void;
  onClose: () => void;
}) {
  const toasts = useToastContext();
  const [importing, setImporting] = useState(false);
  const [result, setResult] = useState<string | null>(null);

  const choose = async () => {
    let paths: string[];
    try {
      const chosen = await dialog.open({
        title: 'Import Templates',
        multiple: true,
        filters: [{ name: 'Template Files', extensions: ['json'] }],
      });
      paths = chosen === null ? [] : Array.isArray(chosen) ? chosen : [chosen];
    } catch (error) {
      console.error('[ImportTemplates] Picker failed:', error);
      toasts.showError(withCause("Couldn't open the file picker. Try again.", error));
      return;
    }
    if (paths.length === 0) return;
    const refusal = importRefusal(paths.length, storedCount);
    if (refusal) return toasts.showError(refusal);
    setImporting(true);
    let ok = 0;
    for (const path of paths) {
      try {
        await commands.importTrendTemplate(mode, path);
        ok++;
      } catch (error) {
        console.error('[ImportTemplates] Failed to import', path, errorText(error));
      }
    }
    setImporting(false);
    const message = templateImportMessage(ok, paths.length);
    if (message.error) toasts.showError(message.toast);
    else toasts.showSuccess(message.toast);
    setResult(message.view);
    if (ok > 0) onImported();
  };

  return (
    <OverlayDialog
      title={result ? 'Import complete' : 'Import Templates'}
      onClose={importing ? undefined : onClose}
    >
      {result ? (
        <p role="status" className="font-14-regular">
          {result}
        </p>
      ) : (
        <>
          <aside className="trend-export-notice">
            <h4 className="font-12-semibold">Security Notice</h4>
            <p className="font-12-regular">Only import templates from trusted sources.</p>
          </aside>
          <h3 className="font-14-semibold">Import Template Files</h3>
          <p className="font-12-regular">Select one or more template JSON files to import</p>
          <button type="button" className="primary" disabled={importing} onClick={() => void choose()}>
            {importing ? 'Importing...' : 'Select Files'}
          </button>
        </>
      )}
      <footer className="trend-dialog-footer">
        <button type="button" disabled={importing} onClick={onClose}>
          {result ? 'Done' : 'Close'}
        </button>
      </footer>
    </OverlayDialog>
  );
}
