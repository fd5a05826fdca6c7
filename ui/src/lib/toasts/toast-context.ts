import { createContext, useContext } from 'react';

// What the toasts offer the rest of the console: short success and error messages,
// shown by the ToastProvider of components/toasts.

export interface ToastContextValue {
  showSuccess: (text: string) => string;
  showError: (text: string) => string;
}

export const ToastContext = createContext<ToastContextValue | null>(null);

export function useToastContext(): ToastContextValue {
  const value = useContext(ToastContext);
  if (!value) throw new Error('useToastContext must be used within a ToastProvider');
  return value;
}
