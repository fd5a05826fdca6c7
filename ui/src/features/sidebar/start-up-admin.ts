import { PASSWORD_RULE_TEXT, isValidPassword, isValidPin } from '../../lib/auth/credential-rules';

// The first account of a unit that has none: what the form checks before sending it.

export interface StartUpAdmin {
  firstName: string;
  lastName: string;
  username: string;
  password: string;
  confirmation: string;
  pin: string;
  pinConfirmation: string;
}

export const EMPTY_START_UP_ADMIN: StartUpAdmin = {
  firstName: '',
  lastName: '',
  username: '',
  password: '',
  confirmation: '',
  pin: '',
  pinConfirmation: '',
};

/** The first failed check, in the order the form reports them; null when all pass. */
export function startUpAdminProblem(form: StartUpAdmin): string | null {
  if (!form.firstName.trim()) return 'First name is required';
  if (!form.lastName.trim()) return 'Last name is required';
  if (!form.username.trim()) return 'Username is required';
  if (!isValidPassword(form.password)) return PASSWORD_RULE_TEXT;
  if (form.password !== form.confirmation) return 'Passwords must match';
  if (form.pin !== '' || form.pinConfirmation !== '') {
    if (!isValidPin(form.pin)) return 'PIN must be exactly 6 digits';
    if (form.pin !== form.pinConfirmation) return 'PINs must match';
  }
  return null;
}

/** The arguments of `corvane_auth_otg_bootstrap_startup_admin`. */
export function bootstrapArguments(form: StartUpAdmin) {
  return {
    username: form.username.trim(),
    firstName: form.firstName,
    lastName: form.lastName.trim(),
    password: form.password,
    pin: form.pin === '' ? null : form.pin,
  };
}
