// Errors of the unit authentication commands as the sign-in and account screens show
// them: whatever was thrown becomes one record {status, code, message}, each code has
// a title, a description, an optional action and a severity, and a few predicates
// pick out the cases the screens treat specially.

export interface AuthErrorRecord {
  status: 'error';
  code: string;
  message: string;
  correlationId?: string;
}

export type AuthErrorCategory =
  | 'client_error'
  | 'auth_error'
  | 'permission_error'
  | 'resource_error'
  | 'rate_limit'
  | 'session_error'
  | 'device_error'
  | 'recovery_error'
  | 'server_error'
  | 'network_error';

export type Severity = 'error' | 'warning' | 'info';

export interface DisplayEntry {
  title: string;
  description: string;
  action?: string;
  severity: Severity;
}

const isObject = (v: unknown): v is Record<string, unknown> => typeof v === 'object' && v !== null;
const isText = (v: unknown): v is string => typeof v === 'string';

export function normalizeAuthError(error: unknown, depth = 0): AuthErrorRecord {
  if (isObject(error)) {
    const { status, code, message, correlationId } = error;
    if (isText(status) && isText(code) && isText(message)) return error as unknown as AuthErrorRecord;
    if (code !== undefined && code !== null && isText(message)) {
      const record: AuthErrorRecord = { status: 'error', code: String(code), message };
      if (isText(correlationId)) record.correlationId = correlationId;
      return record;
    }
    if (isObject(error.error) && depth < 4) return normalizeAuthError(error.error, depth + 1);
    if (isText(message)) return { status: 'error', code: 'INTERNAL', message };
  }
  if (isText(error)) return { status: 'error', code: 'INTERNAL', message: error };
  return { status: 'error', code: 'INTERNAL', message: 'An unexpected error occurred' };
}

interface CodeEntry {
  category: AuthErrorCategory;
  title: string;
  /** The fallback when the error's own message is used, else the fixed description. */
  fallback: string;
  usesMessage: boolean;
  action?: string;
  severity: Severity;
}

const own = (
  category: AuthErrorCategory,
  title: string,
  fallback: string,
  severity: Severity,
  action?: string,
) => ({ category, title, fallback, usesMessage: true, severity, action }) satisfies CodeEntry;
const fixed = (
  category: AuthErrorCategory,
  title: string,
  text: string,
  severity: Severity,
  action?: string,
) => ({ category, title, fallback: text, usesMessage: false, severity, action }) satisfies CodeEntry;

const CODES: Record<string, CodeEntry> = {
  BAD_REQUEST: own('client_error', 'Invalid Input', 'Please check your input and try again.', 'error'),
  UNKNOWN_METHOD: fixed('client_error', 'Invalid Request', 'This operation is not supported.', 'error'),
  UNAUTHORIZED: own(
    'auth_error',
    'Authentication Failed',
    'Invalid credentials. Please check your username and password.',
    'error',
    'Please try again',
  ),
  FORBIDDEN: own(
    'permission_error',
    'Access Denied',
    'You do not have permission to perform this action.',
    'error',
  ),
  STARTUP_PASSWORD_REQUIRED: own(
    'permission_error',
    'Password Required',
    'Set a full password for the Start Up Admin before creating the Admin user.',
    'warning',
  ),
  NOT_FOUND: own('resource_error', 'Not Found', 'The requested resource was not found.', 'error'),
  CONFLICT: own(
    'resource_error',
    'Conflict',
    'This resource already exists or is in a conflicting state.',
    'warning',
  ),
  CASCADE_REQUIRED: own(
    'resource_error',
    'Confirmation Required',
    'This action requires confirmation.',
    'warning',
    'Confirm',
  ),
  RATE_LIMITED: own(
    'rate_limit',
    'Too Many Attempts',
    'Too many attempts. Please wait before trying again.',
    'warning',
  ),
  SESSION_EXPIRED: fixed(
    'session_error',
    'Session Expired',
    'Your session has expired. Please log in again.',
    'warning',
    'Log in',
  ),
  DEVICE_EXPIRED: fixed(
    'device_error',
    'Device Token Expired',
    'Your device token has expired. Please log in again.',
    'warning',
    'Log in',
  ),
  DEVICE_LIMIT: own(
    'device_error',
    'Device Limit Reached',
    'Maximum number of registered devices reached.',
    'error',
  ),
  CREDENTIAL_CHANGED: fixed(
    'device_error',
    'Credentials Changed',
    'Your password has been changed. Please log in again.',
    'warning',
    'Log in',
  ),
  DISABLED: own(
    'recovery_error',
    'Feature Unavailable',
    'This feature is not available on this device.',
    'info',
  ),
  SERIAL_MISSING: fixed(
    'recovery_error',
    'Setup Required',
    'Device serial number is not configured.',
    'warning',
  ),
  INVALID: own('recovery_error', 'Invalid Code', 'The code you entered is invalid.', 'error'),
  EXPIRED: own('recovery_error', 'Code Expired', 'This code has expired.', 'warning'),
  INTERNAL: own('server_error', 'Server Error', 'An unexpected error occurred. Please try again.', 'error'),
  TIMEOUT: fixed(
    'network_error',
    'Request Timeout',
    'The request took too long to complete. Please check your connection and try again.',
    'error',
  ),
  TRANSPORT: own(
    'network_error',
    'Connection Problem',
    'Could not reach the device. Please check your connection and try again.',
    'error',
  ),
};

const OTHER = own('server_error', 'Error', 'An unexpected error occurred.', 'error');

const entryOf = (code: string) => (Object.prototype.hasOwnProperty.call(CODES, code) ? CODES[code] : OTHER);

export const authErrorCategory = (code: string): AuthErrorCategory => entryOf(code).category;

export function displayEntry(code: string, message?: string | null): DisplayEntry {
  const entry = entryOf(code);
  const description = entry.usesMessage && message ? message : entry.fallback;
  const shown: DisplayEntry = { title: entry.title, description, severity: entry.severity };
  if (entry.action) shown.action = entry.action;
  return shown;
}

const says = (e: AuthErrorRecord, words: readonly string[]) => {
  const text = e.message.toLowerCase();
  return words.some((w) => text.includes(w));
};

export const isInvalidCredentials = (e: AuthErrorRecord) =>
  e.code === 'UNAUTHORIZED' &&
  says(e, [
    'invalid credentials',
    'invalid password',
    'incorrect password',
    'current password is incorrect',
    'current pin or password is incorrect',
    'invalid admin password',
  ]);
export const isInvalid2FACode = (e: AuthErrorRecord) =>
  e.code === 'UNAUTHORIZED' && says(e, ['invalid 2fa code', 'invalid code', 'check your authenticator']);
export const isPasswordValidation = (e: AuthErrorRecord) =>
  e.code === 'BAD_REQUEST' && says(e, ['password must be', 'password is too', 'choose a different']);
export const isPinValidation = (e: AuthErrorRecord) => e.code === 'BAD_REQUEST' && says(e, ['pin must be']);
export const requiresReauth = (e: AuthErrorRecord) =>
  ['SESSION_EXPIRED', 'DEVICE_EXPIRED', 'CREDENTIAL_CHANGED'].includes(e.code) ||
  (e.code === 'UNAUTHORIZED' && says(e, ['session']));
export const isRateLimited = (e: AuthErrorRecord) => e.code === 'RATE_LIMITED';
export const requiresConfirmation = (e: AuthErrorRecord) => e.code === 'CASCADE_REQUIRED';

/** The seconds a rate-limited answer asks to wait ("retry in 42 seconds"), or none. */
export function rateLimitDelay(e: AuthErrorRecord): number | null {
  if (!isRateLimited(e)) return null;
  const match = /retry in (\d+(?:\.\d+)?) second/i.exec(e.message);
  return match ? Number(match[1]) : null;
}

export const authErrorLogText = (e: AuthErrorRecord) =>
  [`[${e.code}]`, e.message, e.correlationId ? `(correlation: ${e.correlationId})` : '']
    .filter(Boolean)
    .join(' ');

export interface AuthErrorState {
  error: AuthErrorRecord | null;
  display: DisplayEntry | null;
  category: AuthErrorCategory | null;
  isInvalidCredentials: boolean;
  isInvalid2FACode: boolean;
  isPasswordValidation: boolean;
  isPinValidation: boolean;
  requiresReauth: boolean;
  isRateLimited: boolean;
  requiresConfirmation: boolean;
  rateLimitDelay: number | null;
}

export const EMPTY_AUTH_ERROR_STATE: AuthErrorState = Object.freeze({
  error: null,
  display: null,
  category: null,
  isInvalidCredentials: false,
  isInvalid2FACode: false,
  isPasswordValidation: false,
  isPinValidation: false,
  requiresReauth: false,
  isRateLimited: false,
  requiresConfirmation: false,
  rateLimitDelay: null,
});

const QUIET_CODES = ['UNAUTHORIZED', 'BAD_REQUEST', 'RATE_LIMITED'];

/** The state of a form's error; codes the forms expect are not logged. */
export function authErrorState(thrown: unknown): AuthErrorState {
  const error = normalizeAuthError(thrown);
  if (!QUIET_CODES.includes(error.code)) console.error('[CorvaneAuth]', authErrorLogText(error));
  return {
    error,
    display: displayEntry(error.code, error.message),
    category: authErrorCategory(error.code),
    isInvalidCredentials: isInvalidCredentials(error),
    isInvalid2FACode: isInvalid2FACode(error),
    isPasswordValidation: isPasswordValidation(error),
    isPinValidation: isPinValidation(error),
    requiresReauth: requiresReauth(error),
    isRateLimited: isRateLimited(error),
    requiresConfirmation: requiresConfirmation(error),
    rateLimitDelay: rateLimitDelay(error),
  };
}

export type AuthField = 'password' | 'pin' | 'username' | 'firstName' | 'lastName';

const FIELD_WORDS: Record<AuthField, string> = {
  password: 'password',
  pin: 'pin',
  username: 'username',
  firstName: 'first name',
  lastName: 'last name',
};

/** A BAD_REQUEST message that names `field`, for the form to show at that field. */
export function fieldError(error: AuthErrorRecord | null, field: AuthField): string | null {
  if (!error || error.code !== 'BAD_REQUEST') return null;
  return error.message.toLowerCase().includes(FIELD_WORDS[field]) ? error.message : null;
}
