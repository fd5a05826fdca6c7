import { useCallback, useRef, useState, type ReactNode } from 'react';
import { OverlayDialog } from './OverlayDialog';

// An in-page question with Cancel and a confirming button, awaited like a native
// confirmation. It works the same in the windowed console and over the loopback bridge.

interface Question {
  title: string;
  text: string;
  confirmLabel: string;
}

export function useConfirm(): [ReactNode, (question: Question) => Promise<boolean>] {
  const [question, setQuestion] = useState<Question | null>(null);
  const answer = useRef<(value: boolean) => void>(() => {});
  const ask = useCallback(
    (next: Question) =>
      new Promise<boolean>((resolve) => {
        answer.current(false);
        answer.current = resolve;
        setQuestion(next);
      }),
    [],
  );
  const settle = (value: boolean) => {
    setQuestion(null);
    answer.current(value);
    answer.current = () => {};
  };
  const element = question && (
    <OverlayDialog title={question.title} onClose={() => settle(false)}>
      <p className="confirm-text font-14-regular">{question.text}</p>
      <div className="dialog-actions">
        <button type="button" className="dialog-button" autoFocus onClick={() => settle(false)}>
          Cancel
        </button>
        <button type="button" className="dialog-button danger" onClick={() => settle(true)}>
          {question.confirmLabel}
        </button>
      </div>
    </OverlayDialog>
  );
  return [element, ask];
}
