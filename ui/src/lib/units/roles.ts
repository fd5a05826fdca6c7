// The role a signed-in user holds on a unit and what it lets the interface offer:
// the role table with its page flags, the text keys of user-administration requests,
// the log-export right and the rights on another user's account. A missing role, or a
// number outside the table, gets the unknown row, which opens nothing but monitoring
// and the own profile.

export interface RoleFlags {
  role: number;
  label: string;
  key: string;
  canConfig: boolean;
  canSchedule: boolean;
  canMonitoring: boolean;
  canViewAudit: boolean;
  canViewUsers: boolean;
  canViewProfile: boolean;
}

function row(
  role: number,
  label: string,
  key: string,
  [canConfig, canSchedule, canMonitoring, canViewAudit, canViewUsers, canViewProfile]: boolean[],
): RoleFlags {
  return {
    role,
    label,
    key,
    canConfig,
    canSchedule,
    canMonitoring,
    canViewAudit,
    canViewUsers,
    canViewProfile,
  };
}

const Y = true;
const N = false;

export const ROLE_TABLE: readonly RoleFlags[] = [
  row(0, 'Factory Admin', 'factory_admin', [Y, Y, Y, Y, N, N]),
  row(1, 'Start Up Admin', 'startup_admin', [Y, Y, Y, Y, N, Y]),
  row(2, 'Admin', 'admin', [Y, Y, Y, Y, Y, N]),
  row(3, 'Technician', 'technician', [Y, Y, Y, N, N, Y]),
  row(4, 'Limited', 'limited', [N, Y, Y, N, N, Y]),
  row(5, 'Default', 'default', [N, Y, Y, N, N, Y]),
];

export const UNKNOWN_ROLE: RoleFlags = row(-1, 'Unknown', 'default', [N, N, Y, N, N, Y]);

/** A role as stored or announced: an integer 0..5, else none. Text is read in base 10. */
export function readRole(value: unknown): number | null {
  let number: number;
  if (typeof value === 'number') number = value;
  else if (typeof value === 'string' && /^\s*[-+]?\d+/.test(value)) number = parseInt(value, 10);
  else return null;
  return Number.isInteger(number) ? number : null;
}

const known = (role: number | null | undefined): role is number =>
  typeof role === 'number' && Number.isInteger(role) && role >= 0 && role <= 5;

export const roleFlags = (role: number | null | undefined): RoleFlags =>
  known(role) ? ROLE_TABLE[role] : UNKNOWN_ROLE;

export const roleLabel = (role: number | null | undefined) => roleFlags(role).label;

export const roleKey = (role: number | null | undefined) => roleFlags(role).key;

/** Factory Admin, Start Up Admin, Admin and Technician may export logs. */
export const canExportLogs = (role: number | null | undefined) => known(role) && role <= 3;

export interface AccountTarget {
  username: string;
  role: number;
  softDeletedAt?: unknown;
}

export interface AccountRights {
  edit: boolean;
  editRole: boolean;
  disable: boolean;
  restore: boolean;
  hardDelete: boolean;
}

/**
 * What the acting user may do to `target`: managers (Factory Admin and Admin) act on
 * accounts below Factory Admin, never on their own except to edit it; a Start Up
 * Admin account can be disabled and restored but keeps its role and is never deleted.
 */
export function accountRights(
  actingRole: number | null | undefined,
  actingUsername: string | null | undefined,
  target: AccountTarget,
): AccountRights {
  const hasName = typeof actingUsername === 'string' && actingUsername !== '';
  const self = hasName && actingUsername === target.username;
  const disabled =
    target.softDeletedAt !== undefined && target.softDeletedAt !== null && target.softDeletedAt !== '';
  const manager = hasName && (actingRole === 0 || actingRole === 2) && target.role >= 1;
  const other = manager && !self;
  return {
    edit: !disabled && (self || manager),
    editRole: other && target.role >= 2 && !disabled,
    disable: other && !disabled,
    restore: other && disabled,
    hardDelete: other && disabled && target.role >= 2,
  };
}
