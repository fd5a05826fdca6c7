import { createContext, useCallback, useContext, useEffect, useMemo, useState, type ReactNode } from 'react';
import { Icon } from '../../components/icons/Icon';
import { celsiusMessage } from '../../lib/config/navigation';
import { Shield } from './Shield';

// The configuration area's own toast: one message with a bar that runs down over its
// display time (3.5 s for success, 5 s for errors, 4 s otherwise). Error texts are
// shown in the user's temperature unit.

export type ToastType = 'success' | 'error' | 'info';
const DURATION: Record<ToastType, number> = { success: 3500, error: 5000, info: 4000 };
const TICK_MS = 30;
const CLOSE_SHIELD_MS = 250;

interface ToastState {
  id: number;
  type: ToastType;
  text: string;
}
const ToastContext = createContext<((type: ToastType, text: string) => void) | null>(null);

export function useConfigToast() {
  const show = useContext(ToastContext);
  if (!show) throw new Error('useConfigToast must be used within ConfigToastProvider');
  return show;
}

function ConfigToast({
  toast,
  temperatureUnit,
  onClose,
}: {
  toast: ToastState;
  temperatureUnit: 'F' | 'C';
  onClose: () => void;
}) {
  const [left, setLeft] = useState(100);
  const [closing, setClosing] = useState(false);
  useEffect(() => {
    if (!closing) return;
    // Closed by hand: the press must not reach the page under the toast.
    const timer = setTimeout(onClose, CLOSE_SHIELD_MS);
    return () => clearTimeout(timer);
  }, [closing, onClose]);
  useEffect(() => {
    const total = DURATION[toast.type];
    const start = Date.now();
    const timer = setInterval(() => {
      const remaining = Math.max(0, 100 - ((Date.now() - start) / total) * 100);
      setLeft(remaining);
      if (remaining === 0) {
        clearInterval(timer);
        onClose();
      }
    }, TICK_MS);
    return () => clearInterval(timer);
  }, [toast, onClose]);
  const text = toast.type === 'error' ? celsiusMessage(toast.text, temperatureUnit) : toast.text;
  return (
    <div className={`config-toast ${toast.type}`} role={toast.type === 'error' ? 'alert' : 'status'}>
      <Icon name={toast.type === 'success' ? 'check' : 'alert'} width={18} height={18} />
      <span className="font-14-medium">{text}</span>
      {closing && <Shield trigger="closing" ms={CLOSE_SHIELD_MS} zIndex={9998} />}
      <button
        type="button"
        className="config-toast-close"
        aria-label="Close message"
        onClick={() => setClosing(true)}
      >
        ×
      </button>
      <div className="config-toast-bar" style={{ width: `${left}%` }} />
    </div>
  );
}

export function ConfigToastProvider({
  temperatureUnit,
  children,
}: {
  temperatureUnit: 'F' | 'C';
  children: ReactNode;
}) {
  const [toast, setToast] = useState<ToastState | null>(null);
  const show = useCallback(
    (type: ToastType, text: string) => setToast((t) => ({ id: (t?.id ?? 0) + 1, type, text })),
    [],
  );
  const close = useCallback(() => setToast(null), []);
  const value = useMemo(() => show, [show]);
  return (
    <ToastContext.Provider value={value}>
      {children}
      {toast && (
        <ConfigToast key={toast.id} toast={toast} temperatureUnit={temperatureUnit} onClose={close} />
      )}
    </ToastContext.Provider>
  );
}
