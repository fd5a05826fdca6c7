import { useEffect, useState } from 'react';
import { createPortal } from 'react-dom';
import { useToastContext } from '../../lib/toasts/toast-context';
import { emitPageEvent, invoke } from '../../lib/bridge';
import { dialog, writeTextFile } from '../../lib/bridge/dialog';
import {
  EMPTY_EXPORT_SELECTION,
  exportFileName,
  exportableGroups,
  readImportFile,
  selectAll,
  toggleDevice,
  toggleGroup,
  type ExportSelection,
} from '../../lib/groups/groups-transfer';
import { errorMessage, readGroups, type GroupRecord } from '../../lib/groups/records';

// Moves a setup of groups and units to another computer: export the chosen groups to
// a file the user picks, or merge a file's groups into the saved ones. Credentials
// never leave in a file and never come in from one.

type Step = 'choose' | 'export' | 'import';

const TITLES: Record<Step, string> = {
  choose: 'Import / Export Groups and Devices',
  export: 'Export',
  import: 'Import Devices',
};
const IMPORT_DELAY_MS = 50;

const failureText = (e: unknown) => errorMessage(e, typeof e === 'string' && e ? e : 'unknown error');

export function ImportExportDialog({
  fallbackGroups,
  reloadGroups,
  onClose,
}: {
  fallbackGroups: readonly GroupRecord[];
  reloadGroups: () => Promise<void>;
  onClose: () => void;
}) {
  const [step, setStep] = useState<Step>('choose');
  const [groups, setGroups] = useState<GroupRecord[]>(() => exportableGroups(fallbackGroups));

  useEffect(() => {
    const onKey = (event: KeyboardEvent) => event.key === 'Escape' && onClose();
    document.addEventListener('keydown', onKey);
    return () => document.removeEventListener('keydown', onKey);
  }, [onClose]);

  // The export list is read live; the side bar's copy serves when that read fails.
  useEffect(() => {
    if (step === 'import') return;
    invoke('get_groups')
      .then((answer) => {
        const live = readGroups(answer);
        setGroups(exportableGroups(live.length ? live : fallbackGroups));
      })
      .catch(() => setGroups(exportableGroups(fallbackGroups)));
  }, [step, fallbackGroups]);

  return createPortal(
    <div className="transfer-root" onClick={onClose}>
      <section
        className="transfer-panel"
        role="dialog"
        aria-modal="true"
        aria-label={TITLES[step]}
        onClick={(event) => event.stopPropagation()}
      >
        <header className="transfer-header">
          {step !== 'choose' && (
            <button
              type="button"
              className="overlay-dialog-back"
              aria-label="Back"
              onClick={() => setStep('choose')}
            >
              ‹
            </button>
          )}
          <h2 className="font-20-semibold">{TITLES[step]}</h2>
          <button type="button" className="transfer-close" aria-label="Close" onClick={onClose}>
            ×
          </button>
        </header>
        <p className="font-14-regular">
          Export groups/devices to move your setup, or import a file to restore it.
        </p>
        <p className="font-12-regular transfer-note">Note: OTG device is excluded from import/export.</p>
        {step === 'choose' && (
          <div className="transfer-choices">
            <button type="button" className="dialog-button primary" onClick={() => setStep('export')}>
              Export Devices
            </button>
            <button type="button" className="dialog-button primary" onClick={() => setStep('import')}>
              Import Devices
            </button>
          </div>
        )}
        {step === 'export' && <ExportStep groups={groups} onDone={onClose} />}
        {step === 'import' && <ImportStep reloadGroups={reloadGroups} onDone={onClose} />}
      </section>
    </div>,
    document.body,
  );
}

function ExportStep({ groups, onDone }: { groups: readonly GroupRecord[]; onDone: () => void }) {
  const { showError, showSuccess } = useToastContext();
  const [selection, setSelection] = useState<ExportSelection>(EMPTY_EXPORT_SELECTION);
  const [open, setOpen] = useState<ReadonlySet<string>>(new Set());
  const nothing = selection.groupIds.size === 0 && selection.deviceIds.size === 0;

  const run = async () => {
    if (nothing) return showError('Export failed: nothing selected');
    try {
      const text = await invoke<string>('export_groups_selection', {
        payload: { groupIds: [...selection.groupIds], deviceIds: [...selection.deviceIds] },
      });
      const path = await dialog.save({
        title: 'Save export',
        defaultPath: exportFileName(new Date()),
        filters: [{ name: 'JSON', extensions: ['json'] }],
      });
      if (!path) return;
      await writeTextFile(path, text);
      showSuccess('Export complete');
      onDone();
    } catch (e) {
      console.error('[EXPORT] Export failed:', e);
      showError(`Export failed: ${failureText(e)}`);
    }
  };

  return (
    <div className="transfer-step">
      <div className="transfer-column-head">
        <h3 className="font-14-semibold">Devices</h3>
        <button
          type="button"
          className="dialog-link font-14-medium"
          onClick={() => setSelection(selectAll(groups))}
        >
          Select All
        </button>
      </div>
      <p className="font-12-regular transfer-hint">
        Select groups and/or devices. &quot;Select All&quot; selects everything. Selecting a group includes
        its devices; selecting a device selects its group.
      </p>
      <ul className="transfer-groups">
        {groups.map((group) => (
          <li key={group.id}>
            <div className="transfer-group-row">
              <button
                type="button"
                className="transfer-chevron"
                aria-label={`${open.has(group.id) ? 'Collapse' : 'Expand'} ${group.name}`}
                aria-expanded={open.has(group.id)}
                onClick={() =>
                  setOpen((o) => {
                    const next = new Set(o);
                    if (!next.delete(group.id)) next.add(group.id);
                    return next;
                  })
                }
              >
                {open.has(group.id) ? '▾' : '▸'}
              </button>
              <label className="dialog-check font-14-medium">
                <input
                  type="checkbox"
                  checked={selection.groupIds.has(group.id)}
                  onChange={(e) => setSelection((s) => toggleGroup(s, group, e.target.checked))}
                />
                {group.name} ({group.devices.length})
              </label>
            </div>
            {open.has(group.id) && (
              <ul className="transfer-devices">
                {group.devices.map((device) => (
                  <li key={device.id}>
                    <label className="dialog-check font-14-regular">
                      <input
                        type="checkbox"
                        checked={selection.deviceIds.has(device.id)}
                        onChange={(e) =>
                          setSelection((s) => toggleDevice(s, group, device.id, e.target.checked))
                        }
                      />
                      {device.name || device.ip_address}{' '}
                      <span className="transfer-address">{device.ip_address}</span>
                    </label>
                  </li>
                ))}
              </ul>
            )}
          </li>
        ))}
      </ul>
      <div className="dialog-actions">
        <button
          type="button"
          className="dialog-button primary"
          disabled={nothing}
          title={nothing ? 'Select at least one group or device' : undefined}
          onClick={() => void run()}
        >
          Export
        </button>
      </div>
    </div>
  );
}

function ImportStep({ reloadGroups, onDone }: { reloadGroups: () => Promise<void>; onDone: () => void }) {
  const { showError, showSuccess } = useToastContext();
  const [busy, setBusy] = useState(false);

  const run = async (file: File) => {
    setBusy(true);
    await new Promise((resolve) => setTimeout(resolve, IMPORT_DELAY_MS));
    try {
      const checked = readImportFile(await file.text());
      if (!checked.ok) throw new Error(checked.error);
      console.info(
        '[IMPORT] Starting import of',
        checked.deviceCount,
        'devices across',
        checked.groups.length,
        'groups',
      );
      const answer = await invoke('import_groups_merge', { payload: { groups: checked.groups } });
      console.info('[IMPORT] Backend import result:', answer);
      await reloadGroups().catch((e: unknown) => console.error('[IMPORT] Failed to reload groups:', e));
      emitPageEvent('groups:refresh');
      invoke('connect_all_devices', { broker: 'localhost', port: 8883 }).catch(() => {});
      showSuccess(`Import complete - ${checked.deviceCount} device(s) processed`);
      onDone();
    } catch (e) {
      console.error('[IMPORT] Import failed:', e);
      showError(`Import failed: ${failureText(e)}`);
    } finally {
      setBusy(false);
    }
  };

  if (busy)
    return (
      <div className="transfer-step" role="status">
        <div className="aurora-spinner" />
        <p className="font-14-regular">Importing devices...</p>
      </div>
    );
  return (
    <div className="transfer-step">
      <label className="dialog-field">
        <span className="font-12-medium">Select File:</span>
        <input
          type="file"
          accept=".json,application/json"
          onChange={(e) => {
            const file = e.target.files?.[0];
            if (file) void run(file);
          }}
        />
      </label>
      <p className="font-12-regular transfer-hint">
        Import a JSON file of groups/devices. Duplicate IPs are skipped. Max 1000 devices.
      </p>
      <p className="dialog-warning font-12-regular">
        Note: You will need to sign-in to each imported device.
      </p>
    </div>
  );
}
