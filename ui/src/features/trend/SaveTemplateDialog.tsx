import { useState } from 'react';
import { OverlayDialog } from '../../components/dialogs/OverlayDialog';
import { MAX_DESCRIPTION, MAX_NAME, plural } from './template-rules';

// "Create Template" / "Save Template": name, description, the unit-default choice.

export interface SaveTemplateValues {
  name: string;
  description: string;
  setAsDefault: boolean;
}

export function SaveTemplateDialog({
  creating,
  initialName,
  initialDescription,
  widgetCount,
  canSetDefault,
  onSave,
  onCancel,
}: {
  creating: boolean;
  initialName: string;
  initialDescription: string;
  widgetCount: number;
  canSetDefault: boolean;
  /** Rejects with the failure's message, which the dialog shows. */
  onSave: (values: SaveTemplateValues) => Promise<void>;
  onCancel: () => void;
}) {
  const [name, setName] = useState(initialName);
  const [description, setDescription] = useState(initialDescription);
  const [setAsDefault, setSetAsDefault] = useState(false);
  const [saving, setSaving] = useState(false);
  const [error, setError] = useState<string | null>(null);

  const save = async () => {
    if (!name.trim()) {
      setError('Template name is required');
      return;
    }
    setSaving(true);
    setError(null);
    try {
      await onSave({ name: name.trim(), description: description.trim(), setAsDefault });
    } catch (failure) {
      setError(failure instanceof Error && failure.message ? failure.message : 'Failed to save template');
    } finally {
      setSaving(false);
    }
  };

  return (
    <OverlayDialog
      title={creating ? 'Create Template' : 'Save Template'}
      onClose={saving ? undefined : onCancel}
    >
      <form
        className="trend-template-form"
        onSubmit={(e) => {
          e.preventDefault();
          void save();
        }}
      >
        <label className="font-12-medium">
          Template Name * ({name.length}/{MAX_NAME})
          <input
            autoFocus
            value={name}
            maxLength={MAX_NAME}
            placeholder="Enter template name"
            onChange={(e) => setName(e.target.value)}
          />
        </label>
        <label className="font-12-medium">
          Description (optional) ({description.length}/{MAX_DESCRIPTION})
          <textarea
            value={description}
            maxLength={MAX_DESCRIPTION}
            placeholder="Add notes about this template"
            onChange={(e) => setDescription(e.target.value)}
          />
        </label>
        {canSetDefault && (
          <label className="font-12-regular">
            <input
              type="checkbox"
              checked={setAsDefault}
              onChange={(e) => setSetAsDefault(e.target.checked)}
            />{' '}
            Set as default for current device
          </label>
        )}
        <p className="font-12-regular">Saving: {plural(widgetCount, 'widget')} with configured data points</p>
        {error && (
          <p className="trend-form-error font-12-regular" role="alert">
            {error}
          </p>
        )}
        <footer className="trend-dialog-footer">
          <button type="button" onClick={onCancel} disabled={saving}>
            Cancel
          </button>
          <button type="submit" className="primary" disabled={saving || !name.trim()}>
            {saving ? 'Saving...' : 'Save Template'}
          </button>
        </footer>
      </form>
    </OverlayDialog>
  );
}
