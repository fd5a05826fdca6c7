import { OverlayDialog } from '../../components/dialogs/OverlayDialog';

// A question with a confirming and a cancelling answer.

export interface Question {
  title: string;
  message: string;
  confirm: string;
  onConfirm: () => void;
}

export function ConfirmPrompt({ question, onCancel }: { question: Question; onCancel: () => void }) {
  return (
    <OverlayDialog title={question.title} onClose={onCancel}>
      <p className="font-14-regular">{question.message}</p>
      <footer className="trend-dialog-footer">
        <button type="button" onClick={onCancel}>
          Cancel
        </button>
        <button
          type="button"
          className="primary"
          onClick={() => {
            onCancel();
            question.onConfirm();
          }}
        >
          {question.confirm}
        </button>
      </footer>
    </OverlayDialog>
  );
}
