import { useEffect, useId, useRef, type ReactNode } from 'react';
import { createPortal } from 'react-dom';
import './log-export.css';

// The frame every export dialog of the console shares (the log CSV export and the trend
// exports): the modal with its title and close button, the fixed records notice, the
// progress bar of a running export, the completion view, and the footer whose "Cancel"
// becomes "Cancel Export" while an export runs.

export const EXPORT_NOTICE =
  'Logs may be exported for personal record retention. Once exported, those files are customer-managed records and are not maintained by the device. Customers are responsible for the storage, protection, retention, and integrity of exported files.';

/** The progress bar with its label and percent. */
export function ExportProgressBar({ label, percent }: { label: string; percent: number }) {
  return (
    <div className="export-progress" role="progressbar" aria-valuenow={percent} aria-label={label}>
      <div className="export-progress-text font-12-medium">
        <span>{label}</span>
        <span>{percent}%</span>
      </div>
      <div className="export-progress-track">
        <div className="export-progress-fill" style={{ width: `${percent}%` }} />
      </div>
    </div>
  );
}

export interface ExportFrameProps {
  title: string;
  /** The body before completion: the dialog's own sections. */
  children: ReactNode;
  /** While an export runs: what the bar shows. */
  progress: { label: string; percent: number } | null;
  /** After completion: the message and the written file. */
  done: { message: string; path: string } | null;
  /** The footer's summary before completion, left of the buttons. */
  summary?: ReactNode;
  /** The footer's own buttons before completion, right of "Cancel". */
  actions: ReactNode;
  dismissLabel?: string;
  /** "Cancel Export": stops the running export. */
  onCancel: () => void;
  onReveal: (path: string) => void;
  onClose: () => void;
}

export function ExportFrame(props: ExportFrameProps) {
  const { progress, done, onClose } = props;
  const titleId = useId();
  const doneButton = useRef<HTMLButtonElement>(null);
  useEffect(() => {
    if (done) doneButton.current?.focus();
  }, [done]);
  return createPortal(
    <div className="export-modal-root">
      <div className="export-modal-backdrop" onClick={progress || done ? undefined : onClose} />
      <section className="export-modal" role="dialog" aria-modal="true" aria-labelledby={titleId}>
        <header className="export-modal-header">
          <h2 id={titleId} className="font-18-semibold">
            {props.title}
          </h2>
          <button type="button" className="export-modal-close" aria-label="Close" onClick={onClose}>
            ×
          </button>
        </header>
        <div className="export-modal-body">
          {done ? (
            <section className="export-complete" aria-label="Export complete">
              <h3 className="font-16-semibold">Export complete</h3>
              <p className="font-14-regular" role="status">
                {done.message}
              </p>
              {done.path && <p className="export-path font-12-regular">{done.path}</p>}
            </section>
          ) : (
            <>
              {props.children}
              {progress && <ExportProgressBar {...progress} />}
            </>
          )}
          <aside className="export-notice" aria-label="Export records notice">
            <h4 className="font-12-semibold">Export records notice</h4>
            <p className="font-12-regular">{EXPORT_NOTICE}</p>
          </aside>
        </div>
        <footer className="export-modal-footer">
          {done ? (
            <>
              <button
                type="button"
                className="export-button secondary"
                disabled={!done.path}
                onClick={() => props.onReveal(done.path)}
              >
                Show in Folder
              </button>
              <button type="button" className="export-button primary" ref={doneButton} onClick={onClose}>
                Done
              </button>
            </>
          ) : (
            <>
              <span className="export-count font-12-medium">{props.summary}</span>
              <button
                type="button"
                className="export-button secondary"
                onClick={progress ? props.onCancel : onClose}
              >
                {progress ? 'Cancel Export' : (props.dismissLabel ?? 'Cancel')}
              </button>
              {props.actions}
            </>
          )}
        </footer>
      </section>
    </div>,
    document.body,
  );
}
