import { useCallback, useMemo, useState } from 'react';
import {
  EMPTY_AUTH_ERROR_STATE,
  authErrorState,
  fieldError,
  normalizeAuthError,
  type AuthErrorRecord,
  type AuthField,
} from './auth-errors';

// The current error of one sign-in or account form, with its display entry and flags.

export function useAuthErrorState() {
  const [state, setState] = useState(EMPTY_AUTH_ERROR_STATE);

  const setError = useCallback((thrown: unknown) => setState(authErrorState(thrown)), []);
  const clearError = useCallback(() => setState(EMPTY_AUTH_ERROR_STATE), []);
  const handleAsync = useCallback(
    async <T>(
      operation: () => Promise<T>,
      handlers: { onSuccess?: (value: T) => void; onError?: (error: AuthErrorRecord) => void } = {},
    ): Promise<T | undefined> => {
      setState(EMPTY_AUTH_ERROR_STATE);
      try {
        const value = await operation();
        handlers.onSuccess?.(value);
        return value;
      } catch (thrown) {
        setState(authErrorState(thrown));
        handlers.onError?.(normalizeAuthError(thrown));
        return undefined;
      }
    },
    [],
  );

  return useMemo(
    () => ({
      ...state,
      setError,
      clearError,
      handleAsync,
      hasErrorCode: (code: string) => state.error?.code === code,
      getFieldError: (field: AuthField) => fieldError(state.error, field),
    }),
    [state, setError, clearError, handleAsync],
  );
}

export type AuthErrorStateValue = ReturnType<typeof useAuthErrorState>;
