// What the sign-in and account forms accept: field lengths, the password and PIN rules,
// the password requirement list, the digits of a passcode and the characters of an
// address.

export const FIELD_LIMITS = {
  username: 36,
  firstName: 36,
  lastName: 36,
  password: 64,
  pin: 6,
  recoveryCode: 19,
} as const;

export const PASSWORD_RULE_TEXT = 'Password must be 4-64 characters with no spaces';

const hasWhiteSpace = (text: string) => /\s/.test(text);
const rightLength = (text: string) => text.length >= 4 && text.length <= 64;

export const isValidPassword = (password: string) => rightLength(password) && !hasWhiteSpace(password);

export const isValidPin = (pin: string) => /^\d{6}$/.test(pin);

export type RequirementStatus = 'met' | 'failed' | 'pending';

export interface Requirement {
  label: string;
  status: RequirementStatus;
}

/**
 * The requirement lines of a new password. The first two read the password, or the
 * confirmation while the password is still empty; a line that is not met shows as
 * failed only once the form asks to show errors.
 */
export function passwordRequirements(
  password: string,
  confirmation: string,
  { withMatch = false, showErrors = false }: { withMatch?: boolean; showErrors?: boolean } = {},
): Requirement[] {
  const subject = password !== '' ? password : confirmation;
  const status = (met: boolean): RequirementStatus => (met ? 'met' : showErrors ? 'failed' : 'pending');
  const lines: Requirement[] = [
    { label: '4-64 characters', status: status(rightLength(subject)) },
    { label: 'No spaces', status: status(subject !== '' && !hasWhiteSpace(subject)) },
  ];
  if (withMatch)
    lines.push({ label: 'Passwords match', status: status(password !== '' && password === confirmation) });
  return lines;
}

/** The checks a new password and its confirmation go through, in order; null when they pass. */
export function newPasswordError(password: string, confirmation: string): string | null {
  if (password === '' || confirmation === '') return 'Please enter and confirm the new password';
  if (password !== confirmation) return 'Passwords must match';
  if (!isValidPassword(password)) return PASSWORD_RULE_TEXT;
  return null;
}

/** The digits of a pasted passcode, at most `length`. */
export const passcodeDigits = (text: string, length = 6) => text.replace(/\D/g, '').slice(0, length);

/** An address as typed: only digits and dots survive. */
export const addressCharacters = (text: string) => text.replace(/[^\d.]/g, '');

const ADDRESS_KEYS = new Set([
  'Backspace',
  'Delete',
  'Tab',
  'Escape',
  'Enter',
  'ArrowLeft',
  'ArrowRight',
  'ArrowUp',
  'ArrowDown',
]);

/** Whether a key press may reach an address field. */
export function isAddressKey(key: string, modifiers: { ctrl?: boolean; meta?: boolean } = {}): boolean {
  if (/^[\d.]$/.test(key) || ADDRESS_KEYS.has(key)) return true;
  return (modifiers.ctrl === true || modifiers.meta === true) && /^[acvx]$/i.test(key);
}
