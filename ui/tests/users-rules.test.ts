import { describe, expect, it } from 'vitest';
import type { UnitUser } from '../src/lib/auth/unit-user';
import {
  bulkDisableTargets,
  credentialsText,
  exportFailureText,
  filterUsers,
  importFailure,
  isSelectable,
  listedName,
  newUserError,
  orderUsers,
  recoveryStatus,
  rightsFor,
  roleChoices,
  transferPassphrase,
  usersTransferResult,
} from '../src/lib/users/user-admin';

// The Users and Profile tabs' rules: who may be chosen and acted on, the order and
// filters of the list, the new-account checks, and the users transfer.

const user = (username: string, role: number, extra: Partial<UnitUser> = {}): UnitUser => ({
  id: username,
  username,
  firstName: '',
  lastName: '',
  role,
  scopes: null,
  status: 'active',
  createdAt: null,
  updatedAt: null,
  softDeletedAt: undefined,
  has2fa: false,
  mustChangePassword: false,
  passwordPending: null,
  ...extra,
});
const admin = { role: 2, username: 'boss' };

describe('account rules', () => {
  it('lets an Admin disable and restore a Start Up Admin but not choose, delete or re-role it', () => {
    const startup = user('starter', 1);
    expect(isSelectable(startup)).toBe(false);
    expect(rightsFor(admin, startup)).toMatchObject({ disable: true, editRole: false, hardDelete: false });
    const off = user('starter', 1, { softDeletedAt: '2026-01-01' });
    expect(rightsFor(admin, off)).toMatchObject({ restore: true, hardDelete: false });
  });

  it('bulk-disables only the chosen accounts that may be disabled', () => {
    const users = [user('boss', 2), user('gone', 3, { softDeletedAt: 'x' }), user('tech', 3)];
    const chosen = new Set(['boss', 'gone', 'tech']);
    expect(bulkDisableTargets(users, chosen, admin).map((u) => u.username)).toEqual(['tech']);
  });

  it('orders the current user first and disabled accounts last, and filters by name and role', () => {
    const users = [
      user('a', 3, { softDeletedAt: 'x' }),
      user('b', 4, { firstName: 'Ann', lastName: 'Lee' }),
      user('boss', 2),
    ];
    expect(orderUsers(users, 'boss').map((u) => u.username)).toEqual(['boss', 'b', 'a']);
    expect(filterUsers(users, 'ann l', []).map((u) => u.username)).toEqual(['b']);
    expect(filterUsers(users, '', [2, 3]).map((u) => u.username)).toEqual(['a', 'boss']);
    expect(listedName(users[1])).toBe('Ann Lee (b)');
    expect(listedName(users[0])).toBe('a');
  });

  it('offers the roles the acting user may give', () => {
    expect(roleChoices(2, 1).map(([key]) => key)).toEqual([
      'startup_admin',
      'admin',
      'technician',
      'limited',
      'default',
    ]);
    expect(roleChoices(3, 4).map(([key]) => key)).toEqual(['technician', 'limited', 'default']);
    expect(roleChoices(4, 5).map(([key]) => key)).toEqual(['limited', 'default']);
    expect(roleChoices(5, 5).map(([key]) => key)).toEqual(['default']);
    expect(roleChoices(null, 5).map(([key]) => key)).toEqual(['default']);
  });

  const form = {
    firstName: 'A',
    lastName: 'B',
    username: 'ab',
    roleKey: 'default',
    password: 'pass1',
    confirmPassword: 'pass1',
  };
  it.each([
    ['', form, false, 'Select a device to manage users'],
    ['127.0.0.1', { ...form, lastName: ' ' }, false, 'Please fill out all required fields'],
    [
      '127.0.0.1',
      { ...form, password: 'a b c', confirmPassword: 'a b c' },
      false,
      'Password must be 4-64 characters with no spaces',
    ],
    ['127.0.0.1', { ...form, confirmPassword: 'pass2' }, false, 'Passwords must match'],
    ['127.0.0.1', { ...form, roleKey: 'root' }, false, 'Select a valid role'],
    ['127.0.0.1', form, true, 'Startup Admin can only create an Admin user in this workflow'],
    ['127.0.0.1', form, false, null],
  ])('checks a new account at %s', (address, entered, flow, message) =>
    expect(newUserError(entered, address, flow)).toBe(message),
  );

  it('writes the credentials and the recovery status texts', () => {
    const when = new Date(2026, 11, 16, 9, 5, 3);
    const textWith = credentialsText(
      { username: 'ab', password: 'pw', firstName: 'A', lastName: 'B' },
      when,
      true,
    ).split('\n');
    expect(textWith.slice(0, 6)).toEqual([
      'User Credentials',
      'Created: 2026-12-16 09:05:03',
      '',
      'User: A B',
      'Username: ab',
      'Password: pw',
    ]);
    expect(credentialsText({ username: 'ab', password: 'pw' }, when, false)).not.toContain('User: ');
    expect(recoveryStatus(0)).toEqual({
      text: '0 codes remaining - Generate new codes to avoid being locked out of your account.',
      warning: true,
    });
    expect(recoveryStatus(1).text).toBe(
      '1 code remaining — running low. Generate new codes to avoid being locked out.',
    );
    expect(recoveryStatus(8)).toEqual({ text: '8 codes remaining', warning: false });
  });
});

describe('users transfer', () => {
  it('makes 64-character passphrases of letters and digits, drawing again above 247', () => {
    let calls = 0;
    const phrase = transferPassphrase((bytes) => {
      calls += 1;
      bytes.fill(calls === 1 ? 250 : 1);
    });
    expect(phrase).toBe('B'.repeat(64));
    expect(calls).toBe(2);
    expect(transferPassphrase()).toMatch(/^[A-Za-z0-9]{64}$/);
  });

  it.each([
    ['bad passphrase given', 'Export failed: Invalid passphrase or encryption error'],
    ['TLS required', 'Export failed: TLS connection required'],
    ['Forbidden', 'Export failed: Insufficient permissions'],
    ['Failed to export users: Invalid response', 'Export failed: Failed to export users: Invalid response'],
    ['', 'Export failed: Unknown error'],
  ])('names the export failure %j', (message, text) => expect(exportFailureText(message)).toBe(text));

  it('counts a target as done only when it took a user', () => {
    expect(importFailure('Unit 2', { imported: 1, updated: 0 })).toBeNull();
    expect(importFailure('Unit 2', { imported: 0, updated: 0, skipped: 2, errors: [] })).toBe(
      'Unit 2: All users skipped',
    );
    expect(importFailure('Unit 2', { skipped: 1, errors: [{ reason: 'exists' }] })).toBe('Unit 2: exists');
    expect(importFailure('Unit 2', {})).toBe('Unit 2: No users transferred');
    expect(usersTransferResult(2, ['Unit 3: exists'])).toEqual({
      ok: false,
      text: 'Transferred to 2 devices, 1 failed. Errors: Unit 3: exists',
    });
    expect(usersTransferResult(1, [])).toEqual({ ok: true, text: 'Users transferred to 1 device' });
  });
});
