import type { ReactNode } from 'react';
import type { UnitUser } from '../../lib/auth/unit-user';
import { useFormError } from '../sign-in/form-error';

// What the views of the edit overlay share.

export type View = 'main' | 'password' | 'pin' | 'codes' | 'disable2fa';
export type Toast = { success: (text: string) => void; error: (text: string) => void };

export const text = (value: unknown) => (typeof value === 'string' ? value : '');
export const failureText = (failure: unknown, fallback: string) => {
  const message = (failure as { message?: unknown } | null)?.message;
  return typeof message === 'string' && message ? message : fallback;
};

/** A form whose submit runs `onSubmit` instead of reloading the page. */
export function SubmitForm({
  onSubmit,
  children,
}: {
  onSubmit: () => Promise<void> | void;
  children: ReactNode;
}) {
  return (
    <form
      className="dialog-form"
      onSubmit={(event) => {
        event.preventDefault();
        void onSubmit();
      }}
    >
      {children}
    </form>
  );
}

export interface Shared {
  ip: string;
  user: UnitUser;
  self: boolean;
  saving: boolean;
  attempt: (work: () => Promise<void>) => Promise<unknown>;
  error: ReturnType<typeof useFormError>;
  toast: Toast;
  back: () => void;
}
