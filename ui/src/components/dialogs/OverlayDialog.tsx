import { useEffect, useId, type ReactNode } from 'react';
import { createPortal } from 'react-dom';
import './overlay-dialog.css';

// The frame every sign-in and unit dialog shares: a panel that slides in from the left
// over a backdrop, at the end of the document body. Without `onClose` (a busy dialog)
// the backdrop does nothing. The page does not scroll while the frame is open.

export interface OverlayDialogProps {
  title: string;
  description?: ReactNode;
  descriptionSuccess?: boolean;
  successMessage?: ReactNode;
  onBack?: () => void;
  onClose?: () => void;
  children: ReactNode;
}

export function OverlayDialog({
  title,
  description,
  descriptionSuccess = false,
  successMessage,
  onBack,
  onClose,
  children,
}: OverlayDialogProps) {
  const titleId = useId();
  useEffect(() => {
    const previous = document.body.style.overflow;
    document.body.style.overflow = 'hidden';
    return () => {
      document.body.style.overflow = previous;
    };
  }, []);
  useEffect(() => {
    if (!onClose) return;
    const onKey = (event: KeyboardEvent) => event.key === 'Escape' && onClose();
    document.addEventListener('keydown', onKey);
    return () => document.removeEventListener('keydown', onKey);
  }, [onClose]);

  return createPortal(
    <div className="overlay-dialog-root">
      <div className="overlay-dialog-backdrop" data-testid="dialog-backdrop" onClick={onClose} />
      <section className="overlay-dialog" role="dialog" aria-modal="true" aria-labelledby={titleId}>
        <header className="overlay-dialog-header">
          {onBack && (
            <button type="button" className="overlay-dialog-back" aria-label="Go back" onClick={onBack}>
              ‹
            </button>
          )}
          <h2 id={titleId} className="font-20-semibold">
            {title}
          </h2>
        </header>
        {description && (
          <p className={`overlay-dialog-description font-14-regular${descriptionSuccess ? ' success' : ''}`}>
            {description}
          </p>
        )}
        {successMessage && (
          <div className="overlay-dialog-success font-14-medium" role="status">
            {successMessage}
          </div>
        )}
        <div className="overlay-dialog-content">{children}</div>
      </section>
    </div>,
    document.body,
  );
}
