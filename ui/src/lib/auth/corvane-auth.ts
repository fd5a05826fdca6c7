import { invoke } from '../bridge';
import { readUnitUser, type UnitUser } from './unit-user';

// Thin calls of the unit authentication agent's commands. Errors arrive as {code,
// message} and pass to the caller unchanged unless stated.

export interface SignInResult {
  status: string;
  challengeToken?: string;
  username?: string;
  mustChangePassword?: boolean;
  [key: string]: unknown;
}

type Json = Record<string, unknown>;
const call = <T = unknown>(command: string, args: Json = {}) => invoke<T>(command, args);
const isObject = (v: unknown): v is Json => typeof v === 'object' && v !== null && !Array.isArray(v);

/** The address of a unit cabled to the USB port; replaced by the back end's answer. */
let directUnitAddress = '192.168.7.2';
let addressAsked: Promise<string> | null = null;
const addressListeners = new Set<() => void>();

export const otgDeviceAddress = () => directUnitAddress;

/**
 * Asks the back end once for the USB unit's address (the default stays when it cannot
 * answer); every later call shares that answer. The pages draw without waiting for it:
 * what depends on the address listens with `onOtgDeviceAddress` or awaits this.
 */
export function loadOtgDeviceAddress(): Promise<string> {
  addressAsked ??= invoke<unknown>('get_otg_device_ip').then(
    (answer) => {
      const address = typeof answer === 'string' ? answer.trim() : '';
      if (address !== '' && address !== directUnitAddress) {
        directUnitAddress = address;
        addressListeners.forEach((listener) => listener());
      }
      return directUnitAddress;
    },
    () => directUnitAddress,
  );
  return addressAsked;
}

/** Calls `listener` when the back end's answer changes the address. */
export function onOtgDeviceAddress(listener: () => void): () => void {
  addressListeners.add(listener);
  return () => addressListeners.delete(listener);
}

export const isDirectlyAttached = (address: unknown) =>
  typeof address === 'string' && address.trim() === directUnitAddress;

export const corvaneAuth = {
  available: (ip: string) =>
    call<boolean>('corvane_auth_available', { ip }).then(
      (v) => v === true,
      () => false,
    ),
  signIn: (ip: string, username: string, password: string) =>
    call<SignInResult>('corvane_auth_sign_in', { ip, username, password }),
  verify2fa: (ip: string, challengeToken: string, code: string, username?: string | null) =>
    call<SignInResult>('corvane_auth_verify_2fa', { ip, challengeToken, code, username: username ?? null }),
  resync2fa: (ip: string, code1: string, code2: string) =>
    call('corvane_auth_resync_2fa', { ip, code1, code2 }),
  disable2fa: (ip: string, password: string) => call('corvane_auth_disable_2fa', { ip, password }),
  adminReset2fa: (ip: string, targetUser: string, password: string) =>
    call('corvane_auth_admin_reset_2fa', { ip, targetUser, password }),
  enable2fa: (ip: string) => call<{ secret: string; otpauthUri: string }>('corvane_auth_enable_2fa', { ip }),
  confirm2fa: (ip: string, code: string) => call('corvane_auth_confirm_2fa', { ip, code }),
  signOut: (ip: string) =>
    call('corvane_auth_sign_out', { ip }).then(
      () => undefined,
      () => undefined,
    ),
  prepareReauthentication: (ip: string) => call('corvane_auth_prepare_reauthentication', { ip }),
  otgSetupState: () => call('corvane_auth_otg_setup_state'),
  otgBootstrapStartupAdmin: (fields: Json & { pin?: string | null }) =>
    call('corvane_auth_otg_bootstrap_startup_admin', { ...fields, pin: fields.pin ?? null }),
  listUsers: async (ip: string): Promise<UnitUser[]> => {
    const answer = await call<unknown>('corvane_auth_list_users', { ip });
    const users = isObject(answer) && Array.isArray(answer.users) ? answer.users : [];
    return users.filter(isObject).map(readUnitUser);
  },
  getUser: async (ip: string, userId: string): Promise<UnitUser | null> => {
    const answer = await call<unknown>('corvane_auth_get_user', { ip, userId });
    const raw = isObject(answer) && 'user' in answer ? answer.user : answer;
    if (!isObject(raw) || (raw.id === undefined && raw.username === undefined)) return null;
    return readUnitUser({ ...raw, status: raw.status ?? 'active' });
  },
  createUser: (
    ip: string,
    // `role` is the role's key ("admin", "technician", ...), as the unit takes it.
    u: { username: string; role: string; firstName?: string; lastName?: string; password: string },
  ) =>
    call('corvane_auth_create_user', {
      ip,
      payload: {
        username: u.username,
        role: u.role,
        first_name: u.firstName ?? '',
        last_name: u.lastName ?? '',
        password: u.password,
      },
    }),
  updateUser: (
    ip: string,
    u: {
      username: string;
      newUsername?: string;
      role?: string;
      password?: string;
      pin?: string;
      firstName?: string;
      lastName?: string;
    },
  ) => {
    const payload: Json = { username: u.username };
    const optional: [string, unknown][] = [
      ['new_username', u.newUsername],
      ['role', u.role],
      ['password', u.password],
      ['pin', u.pin],
      ['first_name', u.firstName],
      ['last_name', u.lastName],
    ];
    for (const [key, value] of optional) if (value !== undefined) payload[key] = value;
    return call('corvane_auth_update_user', { ip, payload });
  },
  changePassword: (ip: string, currentPassword: string | null | undefined, newPassword: string) =>
    call('corvane_auth_change_password', { ip, currentPassword: currentPassword ?? null, newPassword }),
  changePin: (
    ip: string,
    p: { currentPassword?: string | null; currentPin?: string | null; newPin: string },
  ) =>
    call('corvane_auth_change_pin', {
      ip,
      currentPassword: p.currentPassword ?? null,
      currentPin: p.currentPin ?? null,
      newPin: p.newPin,
    }),
  generateOtrc: (ip: string) => call('corvane_auth_generate_otrc', { ip }),
  remainingOtrc: (ip: string) => call('corvane_auth_remaining_otrc', { ip }),
  deleteUser: (ip: string, username: string) =>
    call('corvane_auth_delete_user', { ip, username, cascade: null }),
  reactivateUser: (ip: string, username: string) => call('corvane_auth_reactivate_user', { ip, username }),
  hardDeleteUser: (ip: string, username: string) => call('corvane_auth_hard_delete_user', { ip, username }),
  exportUsers: (ip: string, passphrase: string) => call('corvane_auth_export_users', { ip, passphrase }),
  importUsers: (ip: string, passphrase: string, envelope: unknown) =>
    call('corvane_auth_import_users', { ip, passphrase, envelope }),
  adminSetTemporaryPassword: (ip: string, targetUser: string, temporaryPassword: string) =>
    call('corvane_auth_admin_set_temporary_password', { ip, targetUser, temporaryPassword }).then(
      () => undefined,
    ),
};
