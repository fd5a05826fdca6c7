import { useCallback, useMemo, useState } from 'react';
import { useAuthErrorState } from '../../lib/auth/useAuthErrorState';
import { errorMessage } from '../../lib/groups/records';

// The error line of a sign-in dialog. An error of the unit's authentication agent
// ({code, message}) is shown with its title and, when the unit is rate limiting,
// with a warning that holds the submit button; any other failure as its text.

const isAgentError = (value: unknown): boolean => {
  if (typeof value !== 'object' || value === null || value instanceof Error) return false;
  const { code, message } = value as { code?: unknown; message?: unknown };
  return typeof code === 'string' && code !== '' && typeof message === 'string';
};

export function useFormError() {
  const auth = useAuthErrorState();
  const { setError, clearError } = auth;
  const [text, setText] = useState<string | null>(null);

  const show = useCallback(
    (failure: unknown, fallback: string) => {
      if (isAgentError(failure)) {
        setText(null);
        setError(failure);
      } else {
        clearError();
        setText(errorMessage(failure, fallback));
      }
    },
    [setError, clearError],
  );
  /** The groups data's last failure, with the agent's error behind its text when there is one. */
  const showLast = useCallback(
    (groups: { getLastError: () => string | null; getLastFailure: () => unknown }, fallback: string) => {
      const last = groups.getLastError();
      show(groups.getLastFailure() ?? last, last || fallback);
    },
    [show],
  );
  const clear = useCallback(() => {
    setText(null);
    clearError();
  }, [clearError]);

  return useMemo(
    () => ({ auth, text, show, showLast, clear, blocked: auth.isRateLimited }),
    [auth, text, show, showLast, clear],
  );
}

export type FormError = ReturnType<typeof useFormError>;

/** The general error line; a password rule error goes to its field instead when `atField`. */
export function FormErrorLine({
  error,
  passwordAtField = false,
}: {
  error: FormError;
  passwordAtField?: boolean;
}) {
  const { auth, text } = error;
  if (text) {
    return (
      <p className="dialog-error font-14-regular" role="alert">
        {text}
      </p>
    );
  }
  if (!auth.error || !auth.display) return null;
  const atField = passwordAtField && (auth.isPasswordValidation || auth.isPinValidation);
  return (
    <>
      {!atField && (
        <p className="dialog-error font-14-regular" role="alert">
          <strong>{auth.display.title}</strong>: {auth.error.message}
        </p>
      )}
      {auth.isRateLimited && (
        <p className="dialog-warning font-14-regular">Too many attempts. Please wait before trying again.</p>
      )}
    </>
  );
}

/** The field-level text of a password rule error, when there is one. */
export const passwordFieldError = (error: FormError) =>
  error.auth.isPasswordValidation ? (error.auth.error?.message ?? null) : null;
