import { OverlayDialog } from '../../components/dialogs/OverlayDialog';

// Asks before a group or unit is deleted: both take the saved login with them.

export function ConfirmDialog({
  title,
  text,
  confirmLabel,
  onConfirm,
  onClose,
}: {
  title: string;
  text: string;
  confirmLabel: string;
  onConfirm: () => void;
  onClose: () => void;
}) {
  return (
    <OverlayDialog title={title} description={text} onClose={onClose}>
      <div className="dialog-actions">
        <button type="button" className="dialog-button" autoFocus onClick={onClose}>
          Cancel
        </button>
        <button
          type="button"
          className="dialog-button danger"
          onClick={() => {
            onClose();
            onConfirm();
          }}
        >
          {confirmLabel}
        </button>
      </div>
    </OverlayDialog>
  );
}
