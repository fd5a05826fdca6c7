// Toast times, ids and the layout of the visible stack.

export type ToastType = 'success' | 'error';

export interface Toast {
  id: string;
  type: ToastType | string;
  text: string;
}

export const TOAST_SUCCESS_MS = 3500;
export const TOAST_ERROR_MS = 5000;
export const TOAST_OTHER_MS = 4000;
export const TOAST_TICK_MS = 30;
export const TOAST_EXIT_MS = 180;
export const TOAST_STACK_STEP_PX = 24;
export const TOASTS_VISIBLE = 3;

export function toastDuration(type: string): number {
  if (type === 'success') return TOAST_SUCCESS_MS;
  if (type === 'error') return TOAST_ERROR_MS;
  return TOAST_OTHER_MS;
}

export function toastId(now = Date.now(), random = Math.random): string {
  let suffix = '';
  while (suffix.length < 7) suffix += Math.floor(random() * 36).toString(36);
  return `toast-${now}-${suffix}`;
}
