import { useState } from 'react';
import { OverlayDialog } from '../../components/dialogs/OverlayDialog';
import { CountedField } from '../../components/fields/CountedField';
import { groupNameError } from '../../lib/groups/group-rules';
import type { GroupRecord } from '../../lib/groups/records';
import { DialogButtons, ErrorLine } from '../sign-in/DialogParts';

// Add New Group and Edit Group: a name, the favourite box, and the group rules.

export interface GroupDialogProps {
  editing: GroupRecord | null;
  groups: readonly GroupRecord[];
  /** The first-run tutorial's step text, shown above the form. */
  tutorialStep?: { title: string; text: string } | null;
  onSave: (name: string, favourite: boolean) => Promise<string | null>;
  onClose: () => void;
}

export function GroupDialog({ editing, groups, tutorialStep, onSave, onClose }: GroupDialogProps) {
  const [name, setName] = useState(editing?.name ?? '');
  const [favourite, setFavourite] = useState(editing?.is_favorite === true);
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);

  const submit = async () => {
    const rule = groupNameError(name, groups, editing?.id ?? null);
    if (rule) return setError(rule);
    setBusy(true);
    const failure = await onSave(name.trim(), favourite);
    setBusy(false);
    setError(failure);
  };

  return (
    <OverlayDialog
      title={editing ? 'Edit Group' : 'Add New Group'}
      description={
        tutorialStep ? (
          <>
            <strong>{tutorialStep.title}</strong> {tutorialStep.text}
          </>
        ) : undefined
      }
      onClose={busy ? undefined : onClose}
    >
      <form
        className="dialog-form"
        onSubmit={(event) => {
          event.preventDefault();
          void submit();
        }}
      >
        <CountedField label="Group Name" placeholder="Group name" value={name} autoFocus onValue={setName} />
        <label className="dialog-check font-14-regular">
          <input type="checkbox" checked={favourite} onChange={(e) => setFavourite(e.target.checked)} />
          Add to favorites
        </label>
        <ErrorLine text={error} />
        <DialogButtons busy={busy} submitLabel={editing ? 'Update' : 'Create'} onCancel={onClose} />
      </form>
    </OverlayDialog>
  );
}
