import { afterEach, describe, expect, it, vi } from 'vitest';
import {
  accountRights,
  canExportLogs,
  readRole,
  roleFlags,
  roleKey,
  roleLabel,
} from '../src/lib/units/roles';
import {
  RoleWatcher,
  roleInLoginRecord,
  signedInRole,
  type RoleWatcherDeps,
} from '../src/lib/units/role-lookup';
import type { DeviceRecord } from '../src/lib/groups/records';

afterEach(() => vi.useRealTimers());

describe('roles and permissions', () => {
  // role, label, key, config, schedule, monitoring, audit, users, profile, log export
  it.each([
    [0, 'Factory Admin', 'factory_admin', 'YYYYNN', true],
    [1, 'Start Up Admin', 'startup_admin', 'YYYYNY', true],
    [2, 'Admin', 'admin', 'YYYYYN', true],
    [3, 'Technician', 'technician', 'YYYNNY', true],
    [4, 'Limited', 'limited', 'NYYNNY', false],
    [5, 'Default', 'default', 'NYYNNY', false],
    [null, 'Unknown', 'default', 'NNYNNY', false],
    [7, 'Unknown', 'default', 'NNYNNY', false],
    [-1, 'Unknown', 'default', 'NNYNNY', false],
  ])('role %s is %s', (role, label, key, flags, exports) => {
    const f = roleFlags(role);
    const shown = [
      f.canConfig,
      f.canSchedule,
      f.canMonitoring,
      f.canViewAudit,
      f.canViewUsers,
      f.canViewProfile,
    ]
      .map((b) => (b ? 'Y' : 'N'))
      .join('');
    expect([roleLabel(role), roleKey(role), shown, canExportLogs(role)]).toEqual([
      label,
      key,
      flags,
      exports,
    ]);
  });

  it.each([
    ['3', 3],
    [' 2', 2],
    ['7', 7],
    [4, 4],
    ['', null],
    ['null', null],
    ['abc', null],
    [null, null],
    [2.5, null],
  ])('reads the stored role %j as %j', (text, role) => expect(readRole(text)).toBe(role));

  const target = (username: string, role: number, softDeletedAt?: string) => ({
    username,
    role,
    softDeletedAt,
  });
  const rights = (r: ReturnType<typeof accountRights>) =>
    (['edit', 'editRole', 'disable', 'restore', 'hardDelete'] as const).filter((k) => r[k]).join(',');
  it.each([
    ['an admin on another admin', 2, 'boss', target('ann', 2), 'edit,editRole,disable'],
    ['an admin on a disabled admin', 2, 'boss', target('ann', 2, '2024-01-01'), 'restore,hardDelete'],
    ['an admin on the start-up admin', 2, 'boss', target('start', 1), 'edit,disable'],
    ['an admin on the disabled start-up admin', 2, 'boss', target('start', 1, 'x'), 'restore'],
    ['an admin on the factory admin', 2, 'boss', target('fac', 0), ''],
    ['an admin on themself', 2, 'boss', target('boss', 2), 'edit'],
    ['a factory admin without a known name', 0, '', target('ann', 3), ''],
    ['a technician on another user', 3, 'tech', target('ann', 4), ''],
    ['a technician on themself', 3, 'tech', target('tech', 3), 'edit'],
    ['a start-up admin on a technician', 1, 'start', target('tech', 3), ''],
    ['a factory admin on the start-up admin', 0, 'fac', target('start', 1), 'edit,disable'],
  ])('%s', (_case, role, username, t, expected) =>
    expect(rights(accountRights(role, username, t))).toBe(expected),
  );
});

describe('role of the signed-in user', () => {
  const LOGIN = JSON.stringify({ Operator: { role: 3 }, viewer: { role: null }, odd: {} });

  it('takes the unit session first, then the login record without letter case', async () => {
    const session = (answer: unknown) => ({ sessionRole: async () => answer });
    expect(await signedInRole(session(2), '10.0.0.2', { username: 'operator' }, LOGIN)).toBe('2');
    expect(await signedInRole(session(null), '10.0.0.2', { username: ' OPERATOR ' }, LOGIN)).toBe('3');
    const failing = { sessionRole: async () => Promise.reject(new Error('Command not found')) };
    expect(await signedInRole(failing, '10.0.0.2', { username: 'operator' }, LOGIN)).toBe('3');
    expect(await signedInRole(session(null), '10.0.0.2', { username: 'viewer' }, LOGIN)).toBeNull();
    expect(await signedInRole(session(null), '10.0.0.2', {}, LOGIN)).toBeNull();
    expect(await signedInRole(session(null), '10.0.0.2', { username: 'operator' }, '{bad')).toBeNull();
    expect(roleInLoginRecord('[1,2]', 'operator')).toBeNull();
    expect(roleInLoginRecord(LOGIN, 'odd')).toBeNull();
  });

  function watcher(
    device: Partial<DeviceRecord> | (() => Promise<DeviceRecord | undefined>),
    login?: string,
  ) {
    const stored = new Map<string, number>();
    const seen: (number | null)[] = [];
    const announced: number[] = [];
    const deps: RoleWatcherDeps = {
      loadDevice:
        typeof device === 'function'
          ? device
          : async () => ({ id: 'd1', name: '', ip_address: '', ...device }),
      loginValue: () => login,
      storedRole: (id) => stored.get(id) ?? null,
      storeRole: (id, r) => stored.set(id, r),
      announce: (_id, r) => announced.push(r),
      onRole: (r) => seen.push(r),
    };
    return { w: new RoleWatcher(deps, 'd1', 1000), stored, seen, announced, deps };
  }

  it('reads an agent-signed unit from its device record and announces each change once', async () => {
    vi.useFakeTimers();
    let role: unknown = 4;
    const { w, stored, seen, announced } = watcher(
      async () => ({
        id: 'd1',
        name: '',
        ip_address: '',
        auth_mode: 'corvane-auth',
        last_validated_role: role,
        username: 'operator',
      }),
      JSON.stringify({ operator: { role: 1 } }),
    );
    w.start();
    await vi.advanceTimersByTimeAsync(0);
    expect([seen, stored.get('d1'), announced]).toEqual([[null, 4], 4, [4]]);
    await vi.advanceTimersByTimeAsync(1000);
    expect(announced).toEqual([4]);
    role = 'not a number';
    await vi.advanceTimersByTimeAsync(1000);
    expect([seen.at(-1), announced]).toEqual([4, [4]]);
    role = 2;
    await vi.advanceTimersByTimeAsync(1000);
    expect([seen.at(-1), stored.get('d1'), announced]).toEqual([2, 2, [4, 2]]);
    w.stop();
    role = 0;
    await vi.advanceTimersByTimeAsync(5000);
    expect(announced).toEqual([4, 2]);
  });

  it('reads other units from the cached login record and survives a failing groups call', async () => {
    vi.useFakeTimers();
    let fail = true;
    const { w, seen } = watcher(
      async () => {
        if (fail) throw new Error('groups store not available');
        return { id: 'd1', name: '', ip_address: '', username: 'Operator' };
      },
      JSON.stringify({ operator: { role: 5 } }),
    );
    w.start();
    await vi.advanceTimersByTimeAsync(0);
    expect(seen).toEqual([null]);
    fail = false;
    await vi.advanceTimersByTimeAsync(1000);
    expect(seen).toEqual([null, 5]);
    w.stop();
  });
});
