import { useState } from 'react';
import { OverlayDialog } from '../../components/dialogs/OverlayDialog';
import { CountedField } from '../../components/fields/CountedField';
import { DialogButtons, ErrorLine } from '../sign-in/DialogParts';

// Renames a unit (administrators only) and leads to a new sign-in.

export function EditDeviceDialog({
  shownName,
  role,
  onRename,
  onReSignIn,
  onClose,
}: {
  shownName: string;
  /** The session role when the dialog opened. */
  role: number | null;
  onRename: (name: string) => Promise<string | null>;
  onReSignIn: () => void;
  onClose: () => void;
}) {
  const [name, setName] = useState(shownName);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const mayRename = role !== null && role <= 2;

  const update = async () => {
    const trimmed = name.trim();
    if (trimmed === shownName.trim()) return onClose();
    if (trimmed === '') return setError('Device name is required');
    setBusy(true);
    const failure = await onRename(trimmed);
    setBusy(false);
    if (failure) setError(failure);
  };

  return (
    <OverlayDialog title="Edit Device" onClose={busy ? undefined : onClose}>
      <form
        className="dialog-form"
        onSubmit={(event) => {
          event.preventDefault();
          if (mayRename) void update();
        }}
      >
        {mayRename ? (
          <CountedField
            label="Device Name"
            placeholder="Device name"
            value={name}
            autoFocus
            onValue={setName}
          />
        ) : (
          <p className="dialog-info font-14-regular">Only an administrator can rename this device.</p>
        )}
        <button type="button" className="dialog-link font-14-medium" onClick={onReSignIn}>
          Re-sign in
        </button>
        <ErrorLine text={error} />
        {mayRename ? (
          <DialogButtons busy={busy} blocked={name.trim() === ''} submitLabel="Update" onCancel={onClose} />
        ) : (
          <DialogButtons busy={busy} onCancel={onClose} />
        )}
      </form>
    </OverlayDialog>
  );
}
