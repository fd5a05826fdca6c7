import { afterEach, describe, expect, it, vi } from 'vitest';
import {
  authErrorCategory,
  authErrorLogText,
  authErrorState,
  displayEntry,
  fieldError,
  normalizeAuthError,
  type AuthErrorRecord,
} from '../src/lib/auth/auth-errors';

afterEach(() => vi.restoreAllMocks());

const err = (code: string, message: string): AuthErrorRecord => ({ status: 'error', code, message });

describe('authentication errors', () => {
  it.each([
    ['a record', err('CONFLICT', 'busy'), err('CONFLICT', 'busy')],
    [
      'an agent rejection',
      { code: 'UNAUTHORIZED', message: 'Invalid credentials', correlationId: 'c9' },
      { ...err('UNAUTHORIZED', 'Invalid credentials'), correlationId: 'c9' },
    ],
    [
      'a nested error',
      { error: { code: 'NOT_FOUND', message: 'No such user' } },
      err('NOT_FOUND', 'No such user'),
    ],
    ['an Error', new Error('boom'), err('INTERNAL', 'boom')],
    [
      'a text',
      'Command corvane_auth_sign_in not found',
      err('INTERNAL', 'Command corvane_auth_sign_in not found'),
    ],
    ['nothing', undefined, err('INTERNAL', 'An unexpected error occurred')],
    ['a number', 42, err('INTERNAL', 'An unexpected error occurred')],
  ])('normalises %s', (_case, thrown, record) => expect(normalizeAuthError(thrown)).toEqual(record));

  // code, message, title, description, action, severity, category
  it.each([
    ['INTERNAL', 'disk full', 'Server Error', 'disk full', undefined, 'error', 'server_error'],
    [
      'UNAUTHORIZED',
      'Current password is incorrect',
      'Authentication Failed',
      'Current password is incorrect',
      'Please try again',
      'error',
      'auth_error',
    ],
    [
      'UNAUTHORIZED',
      '',
      'Authentication Failed',
      'Invalid credentials. Please check your username and password.',
      'Please try again',
      'error',
      'auth_error',
    ],
    [
      'SESSION_EXPIRED',
      'token gone',
      'Session Expired',
      'Your session has expired. Please log in again.',
      'Log in',
      'warning',
      'session_error',
    ],
    [
      'TIMEOUT',
      'slow',
      'Request Timeout',
      'The request took too long to complete. Please check your connection and try again.',
      undefined,
      'error',
      'network_error',
    ],
    [
      'DISABLED',
      '',
      'Feature Unavailable',
      'This feature is not available on this device.',
      undefined,
      'info',
      'recovery_error',
    ],
    [
      'CASCADE_REQUIRED',
      'has sessions',
      'Confirmation Required',
      'has sessions',
      'Confirm',
      'warning',
      'resource_error',
    ],
    ['TEAPOT', '', 'Error', 'An unexpected error occurred.', undefined, 'error', 'server_error'],
    ['toString', 'x', 'Error', 'x', undefined, 'error', 'server_error'],
  ])('%s %j shows as %s', (code, message, title, description, action, severity, category) => {
    expect(displayEntry(code, message)).toEqual({
      title,
      description,
      severity,
      ...(action ? { action } : {}),
    });
    expect(authErrorCategory(code)).toBe(category);
  });

  const flags = (thrown: unknown) => {
    const s = authErrorState(thrown);
    return Object.entries(s)
      .filter(([key, value]) => (key.startsWith('is') || key.startsWith('requires') ? value === true : false))
      .map(([key]) => key);
  };
  it.each([
    [{ code: 'UNAUTHORIZED', message: 'Current password is incorrect' }, ['isInvalidCredentials']],
    [{ code: 'UNAUTHORIZED', message: 'Invalid 2FA code, check your authenticator' }, ['isInvalid2FACode']],
    [{ code: 'UNAUTHORIZED', message: 'Session not found' }, ['requiresReauth']],
    [{ code: 'CREDENTIAL_CHANGED', message: '' }, ['requiresReauth']],
    [{ code: 'BAD_REQUEST', message: 'Password must be at least 4 characters' }, ['isPasswordValidation']],
    [{ code: 'BAD_REQUEST', message: 'PIN must be six digits' }, ['isPinValidation']],
    [{ code: 'RATE_LIMITED', message: 'Retry in 42 seconds' }, ['isRateLimited']],
    [{ code: 'CASCADE_REQUIRED', message: 'x' }, ['requiresConfirmation']],
    [{ code: 'FORBIDDEN', message: 'invalid password' }, []],
  ])('flags %j', (thrown, expected) => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    expect(flags(thrown)).toEqual(expected);
  });

  it('reads the wait of a rate limit and logs only unexpected codes', () => {
    const logged = vi.spyOn(console, 'error').mockImplementation(() => {});
    expect(
      authErrorState({ code: 'RATE_LIMITED', message: 'Too many tries, RETRY IN 42 SECONDS' }).rateLimitDelay,
    ).toBe(42);
    expect(authErrorState({ code: 'RATE_LIMITED', message: 'Slow down' }).rateLimitDelay).toBeNull();
    authErrorState({ code: 'UNAUTHORIZED', message: 'no' });
    authErrorState({ code: 'BAD_REQUEST', message: 'no' });
    expect(logged).not.toHaveBeenCalled();
    authErrorState({ code: 'TRANSPORT', message: 'auth request timed out', correlationId: 'abc' });
    expect(logged).toHaveBeenCalledWith(
      '[CorvaneAuth]',
      '[TRANSPORT] auth request timed out (correlation: abc)',
    );
    expect(authErrorLogText(err('INTERNAL', 'x'))).toBe('[INTERNAL] x');
  });

  it('names the field a rule error belongs to', () => {
    const firstName = err('BAD_REQUEST', 'First name is required');
    expect(
      (['password', 'pin', 'username', 'firstName', 'lastName'] as const).map((f) =>
        fieldError(firstName, f),
      ),
    ).toEqual([null, null, null, 'First name is required', null]);
    expect(fieldError(err('CONFLICT', 'username taken'), 'username')).toBeNull();
    expect(fieldError(err('BAD_REQUEST', 'Username taken'), 'username')).toBe('Username taken');
  });
});
