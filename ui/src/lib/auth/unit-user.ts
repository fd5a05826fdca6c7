// A unit user as the interface holds it, read from the authentication agent's record,
// and the error that tells a caller the user must sign in again.

export const ROLE = {
  factoryAdmin: 0,
  startUpAdmin: 1,
  admin: 2,
  technician: 3,
  limited: 4,
  default: 5,
} as const;

export interface UnitUser {
  id: unknown;
  username: string;
  firstName: unknown;
  lastName: unknown;
  role: number;
  scopes: unknown;
  status: unknown;
  createdAt: unknown;
  updatedAt: unknown;
  softDeletedAt: unknown;
  has2fa: boolean;
  mustChangePassword: boolean;
  passwordPending: unknown;
  hasRegularAdmin?: boolean;
}

export function roleFromName(name: string): number {
  switch (name.trim().toLowerCase()) {
    case 'factory_admin':
    case 'factory admin':
      return 0;
    case 'startup_admin':
    case 'start up admin':
    case 'start-up admin':
      return 1;
    case 'admin':
      return 2;
    case 'technician':
      return 3;
    case 'limited':
      return 4;
    default:
      return 5;
  }
}

export function roleFromNames(names: readonly unknown[]): number {
  return names.reduce<number>((best, name) => Math.min(best, roleFromName(String(name))), 5);
}

export function readUnitUser(raw: Record<string, unknown>): UnitUser {
  const username = String(raw.username ?? raw.id ?? '').trim();
  const role =
    typeof raw.role === 'number'
      ? raw.role
      : Array.isArray(raw.roles) && raw.roles.length > 0
        ? roleFromNames(raw.roles)
        : 5;
  const user: UnitUser = {
    id: raw.id,
    username,
    firstName: raw.firstName,
    lastName: raw.lastName,
    role,
    scopes: raw.scopes,
    status: raw.status,
    createdAt: raw.createdAt,
    updatedAt: raw.updatedAt,
    softDeletedAt: raw.softDeletedAt,
    has2fa: raw.hotpEnabled === true,
    mustChangePassword: raw.must_change_password === true,
    passwordPending: raw.passwordPending,
  };
  if (typeof raw.hasRegularAdmin === 'boolean') user.hasRegularAdmin = raw.hasRegularAdmin;
  return user;
}

export const PASSWORD_CHANGED_MESSAGE = 'Password changed; re-authentication required';

export class PasswordChangedReauthRequiredError extends Error {
  constructor() {
    super(PASSWORD_CHANGED_MESSAGE);
    this.name = 'PasswordChangedReauthRequiredError';
  }
}

export function isPasswordChangedError(value: unknown): boolean {
  if (value instanceof PasswordChangedReauthRequiredError) return true;
  if (typeof value !== 'object' || value === null) return false;
  const v = value as { name?: unknown; code?: unknown; message?: unknown };
  return (
    v.name === 'PasswordChangedReauthRequiredError' ||
    v.code === 'PASSWORD_CHANGED_REAUTH_REQUIRED' ||
    (typeof v.message === 'string' && v.message.includes(PASSWORD_CHANGED_MESSAGE))
  );
}
