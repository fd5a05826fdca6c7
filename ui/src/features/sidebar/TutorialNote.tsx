import type { ReactNode } from 'react';

// A note of the first-run tutorial, beside the control it points at.

export type TutorialStep = 'idle' | 'add-group' | 'group-form' | 'add-device' | 'device-form';

export const GROUP_FORM_STEP = {
  title: 'Create your first group',
  text: 'Enter a group name, then click Create.',
};
export const DEVICE_FORM_STEP = {
  title: 'Add your first device',
  text: 'Fill out the following information, then click Add',
};

export function TutorialNote({
  step,
  text,
  onClose,
  children,
}: {
  step: string;
  text: string;
  onClose: () => void;
  children?: ReactNode;
}) {
  return (
    <div className="tutorial-note" role="note" aria-label={step}>
      <div className="tutorial-note-head">
        <span className="font-12-semibold">{step}</span>
        <button type="button" className="tutorial-close" aria-label="Close tutorial" onClick={onClose}>
          ×
        </button>
      </div>
      <p className="font-14-regular">{text}</p>
      {children}
    </div>
  );
}
