import { useCallback, useRef, useState } from 'react';
import { emitPageEvent } from '../bridge';
import { corvaneAuth } from '../auth/corvane-auth';
import { PasswordChangedReauthRequiredError, isPasswordChangedError } from '../auth/unit-user';
import { errorMessage } from './records';

// Sign-in through a unit's authentication agent, for the groups hook: the second factor
// and the required password change wait here for the operator's dialogs.

const TAG = '[useGroups]';

export interface PendingTwoFactor {
  ip: string;
  challengeToken: string;
  username: string;
}

export interface PendingPasswordChange {
  ip: string;
  username: string;
  currentPassword: string;
}

export function useAgentSignIn() {
  const [pendingTwoFactor, setPendingTwoFactor] = useState<PendingTwoFactor | null>(null);
  const [pendingPasswordChange, setPendingPasswordChange] = useState<PendingPasswordChange | null>(null);
  const twoFactorWaiter = useRef<((code: string | null) => void) | null>(null);
  const passwordWaiter = useRef<((completed: boolean) => void) | null>(null);

  const clearPending = useCallback(() => {
    setPendingTwoFactor(null);
    setPendingPasswordChange(null);
  }, []);

  const signInThroughAgent = useCallback(
    async (ip: string, username: string, password: string): Promise<boolean> => {
      if (!(await corvaneAuth.available(ip))) {
        console.info(`${TAG} Device does not support Corvane-Auth, skipping`);
        return false;
      }
      try {
        let result = await corvaneAuth.signIn(ip, username, password);
        if (result.status === '2fa_required' && result.challengeToken) {
          const challengeToken = result.challengeToken;
          setPendingTwoFactor({ ip, challengeToken, username });
          for (;;) {
            const code = await new Promise<string | null>((resolve) => (twoFactorWaiter.current = resolve));
            twoFactorWaiter.current = null;
            if (code === null) {
              setPendingTwoFactor(null);
              throw new Error('2FA verification cancelled by user');
            }
            try {
              const verified = await corvaneAuth.verify2fa(ip, challengeToken, code, username || null);
              if (verified.status === 'ok') {
                result = verified;
                setPendingTwoFactor(null);
                break;
              }
              emitPageEvent('2fa-verify-error', { error: 'Verification failed. Please try again.' });
            } catch (e) {
              emitPageEvent('2fa-verify-error', { error: twoFactorErrorText(e) });
            }
          }
        }
        if (result.status !== 'ok') throw new Error(`Sign-in failed with status: ${result.status}`);
        if (result.mustChangePassword === true) {
          setPendingPasswordChange({
            ip,
            username: result.username?.trim() || username,
            currentPassword: password,
          });
          const completed = await new Promise<boolean>((resolve) => (passwordWaiter.current = resolve));
          passwordWaiter.current = null;
          setPendingPasswordChange(null);
          if (completed) throw new PasswordChangedReauthRequiredError();
          throw new Error('Password change is required before sign-in can continue');
        }
        return true;
      } catch (e) {
        if (isPasswordChangedError(e)) throw e;
        const message = errorMessage(e, '');
        if (/not available|not supported|agent absent/.test(message)) {
          clearPending();
          return false;
        }
        clearPending();
        console.error(`${TAG} Corvane-Auth sign-in attempt failed:`, e);
        throw e;
      }
    },
    [clearPending],
  );

  const submitTwoFactor = useCallback((code: string) => twoFactorWaiter.current?.(code), []);
  const cancelTwoFactor = useCallback(() => twoFactorWaiter.current?.(null), []);
  const clearTwoFactor = useCallback(() => setPendingTwoFactor(null), []);
  const completePendingPasswordChange = useCallback(() => passwordWaiter.current?.(true), []);
  const failPendingPasswordChange = useCallback(() => passwordWaiter.current?.(false), []);
  const clearPendingPasswordChange = useCallback(() => setPendingPasswordChange(null), []);

  return {
    signInThroughAgent,
    pendingTwoFactor,
    submitTwoFactor,
    cancelTwoFactor,
    clearTwoFactor,
    pendingPasswordChange,
    completePendingPasswordChange,
    failPendingPasswordChange,
    clearPendingPasswordChange,
  };
}

function twoFactorErrorText(error: unknown): string {
  const fallback = 'Verification failed. Please try again.';
  if (typeof error === 'string' && error) {
    try {
      const parsed = JSON.parse(error) as { message?: unknown };
      if (typeof parsed?.message === 'string' && parsed.message) return parsed.message;
    } catch {
      return error;
    }
    return error;
  }
  const nested = (error as { error?: { message?: unknown } } | null)?.error?.message;
  if (typeof nested === 'string' && nested) return nested;
  return errorMessage(error, fallback);
}
