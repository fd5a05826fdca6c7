import { isValidPassword, PASSWORD_RULE_TEXT } from '../auth/credential-rules';
import type { UnitUser } from '../auth/unit-user';
import { accountRights, roleKey, type AccountRights } from '../units/roles';

// The rules of the Users and Profile tabs: how accounts are named, ordered, filtered
// and chosen, what the forms accept, and the texts the page writes to files.

export const ROLE_FILTER_OPTIONS: readonly [number, string][] = [
  [1, 'Start Up Admin'],
  [2, 'Admin'],
  [3, 'Technician'],
  [4, 'Limited'],
  [5, 'Default'],
];

export const ROLE_KEYS = [
  'factory_admin',
  'startup_admin',
  'admin',
  'technician',
  'limited',
  'default',
] as const;

const text = (value: unknown) => (typeof value === 'string' ? value : '');

export const isDisabledUser = (user: UnitUser) =>
  user.softDeletedAt !== undefined && user.softDeletedAt !== null && user.softDeletedAt !== '';

/** "First Last (username)" when both names exist, else the username. */
export function listedName(user: UnitUser): string {
  const first = text(user.firstName);
  const last = text(user.lastName);
  return first && last ? `${first} ${last} (${user.username})` : user.username;
}

/** The name an action record carries: the names joined, else the username. */
export const recordName = (user: UnitUser) =>
  [text(user.firstName), text(user.lastName)].join(' ').trim() || user.username;

/** The current user first, then active accounts before disabled ones, otherwise as received. */
export function orderUsers(users: readonly UnitUser[], currentUsername: string): UnitUser[] {
  const rank = (u: UnitUser) => (u.username === currentUsername ? 0 : isDisabledUser(u) ? 2 : 1);
  return users
    .map((user, index) => ({ user, index }))
    .sort((a, b) => rank(a.user) - rank(b.user) || a.index - b.index)
    .map(({ user }) => user);
}

export function filterUsers(
  users: readonly UnitUser[],
  search: string,
  roles: readonly number[],
): UnitUser[] {
  const needle = search.trim().toLowerCase();
  return users.filter((user) => {
    if (roles.length > 0 && !roles.includes(user.role)) return false;
    if (!needle) return true;
    const name = `${text(user.firstName)} ${text(user.lastName)}`.toLowerCase();
    return name.includes(needle) || user.username.toLowerCase().includes(needle);
  });
}

export const roleFilterLabel = (roles: readonly number[]) =>
  roles.length === 0 ? 'All Roles' : `${roles.length} role${roles.length > 1 ? 's' : ''}`;

/** Whether a row's check box can be ticked: never a Start Up Admin, never a disabled account. */
export const isSelectable = (user: UnitUser) => user.role !== 1 && !isDisabledUser(user);

/** Ids still selectable after the list changed. */
export const keepSelectable = (selected: ReadonlySet<string>, users: readonly UnitUser[]) =>
  new Set(users.filter((u) => isSelectable(u) && selected.has(userKey(u))).map((u) => userKey(u)));

export interface Acting {
  role: number | null;
  username: string;
}

export const actingRole = (users: readonly UnitUser[], currentUsername: string): number | null =>
  users.find((u) => u.username === currentUsername)?.role ?? null;

export const rightsFor = (acting: Acting, user: UnitUser): AccountRights =>
  accountRights(acting.role, acting.username, user);

/** The selected accounts the acting user may disable. */
export const bulkDisableTargets = (
  users: readonly UnitUser[],
  selected: ReadonlySet<string>,
  acting: Acting,
) => users.filter((u) => selected.has(userKey(u)) && rightsFor(acting, u).disable);

export interface NewUserForm {
  firstName: string;
  lastName: string;
  username: string;
  roleKey: string;
  password: string;
  confirmPassword: string;
}

/** The first reason a new account cannot be sent, in the order the form checks them. */
export function newUserError(form: NewUserForm, address: string, startupFlow: boolean): string | null {
  if (!address) return 'Select a device to manage users';
  if (!form.firstName.trim() || !form.lastName.trim() || !form.username.trim())
    return 'Please fill out all required fields';
  if (!isValidPassword(form.password)) return PASSWORD_RULE_TEXT;
  if (form.password !== form.confirmPassword) return 'Passwords must match';
  if (!(ROLE_KEYS as readonly string[]).includes(form.roleKey)) return 'Select a valid role';
  if (startupFlow && form.roleKey !== 'admin')
    return 'Startup Admin can only create an Admin user in this workflow';
  return null;
}

/** The roles an acting user may give another account, as [key, label]. */
export function roleChoices(actingRoleNumber: number | null, targetRole: number): [string, string][] {
  const choices: [string, string][] = [];
  if (targetRole === 1) choices.push(['startup_admin', 'Startup Admin (cannot edit)']);
  const acting = actingRoleNumber ?? 99;
  if (acting <= 2) choices.push(['admin', 'Admin']);
  if (acting <= 3) choices.push(['technician', 'Technician']);
  if (acting <= 4) choices.push(['limited', 'Limited']);
  choices.push(['default', 'Default']);
  return choices;
}

export const roleKeyOf = (role: number | null | undefined) =>
  role === null || role === undefined ? 'technician' : roleKey(role);

const pad = (n: number) => String(n).padStart(2, '0');
export const localStamp = (now: Date) =>
  `${now.getFullYear()}-${pad(now.getMonth() + 1)}-${pad(now.getDate())} ${pad(now.getHours())}:${pad(now.getMinutes())}:${pad(now.getSeconds())}`;

export function credentialsText(
  account: { username: string; password: string; firstName?: string; lastName?: string },
  now: Date,
  withUserLine: boolean,
): string {
  return [
    'User Credentials',
    `Created: ${localStamp(now)}`,
    '',
    ...(withUserLine ? [`User: ${account.firstName ?? ''} ${account.lastName ?? ''}`] : []),
    `Username: ${account.username}`,
    `Password: ${account.password}`,
    '',
    'IMPORTANT:',
    '- This is a temporary password. The user should change it after signing in.',
    '- Keep this information secure and share it safely with the user.',
  ].join('\n');
}

export function recoveryCodesText(codes: readonly string[], now: Date): string {
  return [
    'Recovery Codes',
    `Generated: ${localStamp(now)}`,
    '',
    'IMPORTANT: Keep these codes secure!',
    '- Each code can only be used once',
    '- Use these if you lose access to your 2FA device',
    '',
    'Codes:',
    ...codes.map((code, i) => `${i + 1}. ${code}`),
  ].join('\n');
}

/** The status line of the recovery-codes section; null count means still loading. */
export function recoveryStatus(count: number | null): { text: string; warning: boolean } {
  if (count === null) return { text: 'Loading...', warning: false };
  let line = `${count} code${count === 1 ? '' : 's'} remaining`;
  if (count === 0) line += ' - Generate new codes to avoid being locked out of your account.';
  else if (count < 3) line += ' — running low. Generate new codes to avoid being locked out.';
  return { text: line, warning: count < 3 };
}

/** Copies text: a hidden text area with the copy command first, then the clipboard interface. */
export async function copyText(value: string): Promise<void> {
  if (typeof document !== 'undefined' && typeof document.execCommand === 'function') {
    const area = document.createElement('textarea');
    area.value = value;
    area.style.position = 'fixed';
    area.style.opacity = '0';
    document.body.appendChild(area);
    area.select();
    try {
      if (document.execCommand('copy')) return;
    } finally {
      area.remove();
    }
  }
  if (typeof navigator !== 'undefined' && navigator.clipboard) return navigator.clipboard.writeText(value);
  throw new Error('Clipboard is not available');
}

const PASSPHRASE_ALPHABET = 'ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789';

/**
 * A one-transfer passphrase of 64 letters and digits. Bytes of 248 and above are drawn
 * again, so every character is equally likely.
 */
export function transferPassphrase(
  random: (bytes: Uint8Array) => void = (b) => crypto.getRandomValues(b),
): string {
  let out = '';
  const buffer = new Uint8Array(96);
  while (out.length < 64) {
    random(buffer);
    for (const byte of buffer) {
      if (byte >= 248) continue;
      out += PASSPHRASE_ALPHABET[byte % 62];
      if (out.length === 64) break;
    }
  }
  return out;
}

/** The readable text of a failed export, by what its message says. */
export function exportFailureText(message: string): string {
  const said = message || 'Unknown error';
  const lower = said.toLowerCase();
  if (lower.includes('passphrase')) return 'Export failed: Invalid passphrase or encryption error';
  if (lower.includes('tls')) return 'Export failed: TLS connection required';
  if (lower.includes('forbidden')) return 'Export failed: Insufficient permissions';
  return `Export failed: ${said}`;
}

export interface ImportAnswer {
  imported?: unknown;
  updated?: unknown;
  skipped?: unknown;
  errors?: unknown;
}

/** Null when a target took at least one user, else why it counts as failed. */
export function importFailure(name: string, answer: ImportAnswer): string | null {
  const count = (v: unknown) => (typeof v === 'number' && Number.isFinite(v) ? v : 0);
  if (count(answer.imported) + count(answer.updated) > 0) return null;
  if (count(answer.skipped) > 0) {
    const first = Array.isArray(answer.errors)
      ? (answer.errors[0] as { reason?: unknown } | undefined)
      : undefined;
    const reason = typeof first?.reason === 'string' && first.reason ? first.reason : 'All users skipped';
    return `${name}: ${reason}`;
  }
  return `${name}: No users transferred`;
}

export function usersTransferResult(
  done: number,
  failures: readonly string[],
): { ok: boolean; text: string } {
  const devices = (n: number) => `${n} device${n === 1 ? '' : 's'}`;
  const errors = failures.length > 0 ? `Errors: ${failures.slice(0, 2).join('; ')}` : '';
  if (failures.length === 0) return { ok: true, text: `Users transferred to ${devices(done)}` };
  if (done === 0) return { ok: false, text: `Transfer failed for all devices. ${errors}` };
  return { ok: false, text: `Transferred to ${devices(done)}, ${failures.length} failed. ${errors}` };
}

/** An account's key: its id, or its username when the unit gives no id. */
export const userKey = (user: UnitUser) =>
  user.id === undefined || user.id === null || user.id === '' ? user.username : String(user.id);
