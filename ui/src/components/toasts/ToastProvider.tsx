import { useCallback, useEffect, useMemo, useRef, useState, type ReactNode } from 'react';
import { ToastContext, type ToastContextValue } from '../../lib/toasts/toast-context';
import { Icon } from '../icons/Icon';
import {
  TOASTS_VISIBLE,
  TOAST_EXIT_MS,
  TOAST_STACK_STEP_PX,
  TOAST_TICK_MS,
  toastDuration,
  toastId,
  type Toast,
} from './toast-timing';
import './toasts.css';

// Short success and error messages in the bottom-right corner. They queue; three are
// visible and only the front one counts down.

function ActiveToast({ toast, onDone }: { toast: Toast; onDone: () => void }) {
  const [remaining, setRemaining] = useState(100);
  const [exiting, setExiting] = useState(false);
  const done = useRef(onDone);
  done.current = onDone;

  useEffect(() => {
    const duration = toastDuration(toast.type);
    const started = Date.now();
    const tick = setInterval(() => {
      const left = Math.max(0, duration - (Date.now() - started));
      setRemaining((left / duration) * 100);
      if (left === 0) {
        clearInterval(tick);
        setExiting(true);
      }
    }, TOAST_TICK_MS);
    return () => clearInterval(tick);
  }, [toast]);

  useEffect(() => {
    if (!exiting) return;
    const timer = setTimeout(() => done.current(), TOAST_EXIT_MS);
    return () => clearTimeout(timer);
  }, [exiting]);

  return (
    <>
      {exiting && <div className="toast-click-shield" />}
      <ToastCard
        toast={toast}
        position={0}
        exiting={exiting}
        progress={remaining}
        onClick={() => setExiting(true)}
      />
    </>
  );
}

function ToastCard({
  toast,
  position,
  exiting = false,
  progress,
  onClick,
}: {
  toast: Toast;
  position: number;
  exiting?: boolean;
  progress?: number;
  onClick?: () => void;
}) {
  const success = toast.type === 'success';
  return (
    <div
      role={success ? 'status' : 'alert'}
      className={`toast toast-${success ? 'success' : 'error'}${exiting ? ' toast-exiting' : ''}${
        position > 0 ? ' toast-waiting' : ''
      }`}
      style={{
        transform: `translateY(${-position * TOAST_STACK_STEP_PX}px)`,
        zIndex: TOASTS_VISIBLE - position,
      }}
      onClick={onClick}
    >
      <span className="toast-icon">
        <Icon name={success ? 'check' : 'alert'} width={16} height={16} />
      </span>
      <span className="toast-text font-14-medium">{toast.text}</span>
      {progress !== undefined && <span className="toast-progress" style={{ width: `${progress}%` }} />}
    </div>
  );
}

export function ToastProvider({ children }: { children: ReactNode }) {
  const [queue, setQueue] = useState<Toast[]>([]);

  const push = useCallback((type: string, text: string) => {
    const toast = { id: toastId(), type, text };
    setQueue((current) => [...current, toast]);
    return toast.id;
  }, []);
  const value = useMemo<ToastContextValue>(
    () => ({ showSuccess: (text) => push('success', text), showError: (text) => push('error', text) }),
    [push],
  );
  const remove = useCallback((id: string) => setQueue((current) => current.filter((t) => t.id !== id)), []);

  const visible = queue.slice(0, TOASTS_VISIBLE);
  return (
    <ToastContext.Provider value={value}>
      {children}
      <div className="toast-stack" aria-live="polite">
        {visible.map((toast, position) =>
          position === 0 ? (
            <ActiveToast key={toast.id} toast={toast} onDone={() => remove(toast.id)} />
          ) : (
            <ToastCard key={toast.id} toast={toast} position={position} />
          ),
        )}
      </div>
    </ToastContext.Provider>
  );
}
