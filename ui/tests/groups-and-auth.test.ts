import { describe, expect, it } from 'vitest';
import {
  isPasswordChangedError,
  PasswordChangedReauthRequiredError,
  readUnitUser,
  roleFromNames,
} from '../src/lib/auth/unit-user';
import { IPV4, moveDeviceInGroups, readGroups, type GroupRecord } from '../src/lib/groups/records';
import { pageRights, selectionFromPath } from '../src/features/home/home-path';

const device = (id: string) => ({ id, name: id, ip_address: ` 10.0.0.${id.length} ` });
const groups = (): GroupRecord[] => [
  { id: 'g1', name: 'A', devices: ['a', 'b', 'c', 'd'].map(device) },
  { id: 'g2', name: 'B', devices: [device('x')] },
];
const ids = (list: GroupRecord[]) => list.map((g) => g.devices.map((d) => d.id).join(''));

describe('groups data', () => {
  it.each([
    ['within the group, to a later place', 'b', 'g1', 3, ['acbd', 'x']],
    ['within the group, to an earlier place', 'c', 'g1', 0, ['cabd', 'x']],
    ['to another group at a position', 'b', 'g2', 0, ['acd', 'bx']],
    ['to the end of another group', 'a', 'g2', undefined, ['bcd', 'xa']],
    ['clamped to the group length', 'a', 'g2', 99, ['bcd', 'xa']],
  ])('moves a unit %s', (_name, id, to, position, expected) => {
    expect(ids(moveDeviceInGroups(groups(), id, to, position))).toEqual(expected);
  });

  it.each([
    ['192.168.1.100', true],
    ['0.0.0.0', true],
    ['192.168.1.256', false],
    ['192.168.1', false],
    ['01.2.3.4', false],
    ['a.b.c.d', false],
  ])('address %s is valid: %s', (address, valid) => {
    expect(IPV4.test(address)).toBe(valid);
  });

  it('reads the groups answer as text or value', () => {
    expect(readGroups('{"groups":[{"id":"g","name":"G"}]}')).toEqual([{ id: 'g', name: 'G', devices: [] }]);
    expect(readGroups({ groups: null })).toEqual([]);
  });
});

describe('unit users', () => {
  it.each([
    [
      { id: 'u1', roles: ['Technician', 'Admin'] },
      { username: 'u1', role: 2 },
    ],
    [
      { username: 'x', role: 3, roles: ['admin'] },
      { username: 'x', role: 3 },
    ],
    [
      { username: ' bob ', roles: ['Start-Up Admin'] },
      { username: 'bob', role: 1 },
    ],
    [
      { username: 'y', roles: ['guest'], hotpEnabled: true, must_change_password: true },
      { role: 5, has2fa: true, mustChangePassword: true },
    ],
    [{ username: 'z' }, { role: 5, has2fa: false }],
  ])('reads %j', (raw, expected) => {
    expect(readUnitUser(raw)).toMatchObject(expected);
  });

  it('takes the lowest role number of a list of names', () => {
    expect(roleFromNames(['limited', 'factory_admin'])).toBe(0);
    expect(roleFromNames([])).toBe(5);
  });

  it.each([
    [new PasswordChangedReauthRequiredError(), true],
    [{ code: 'PASSWORD_CHANGED_REAUTH_REQUIRED' }, true],
    [{ name: 'PasswordChangedReauthRequiredError' }, true],
    [new Error('x: Password changed; re-authentication required'), true],
    [{ code: 'UNAUTHORIZED', message: 'no' }, false],
    ['Password changed; re-authentication required', false],
  ])('%j is the password-changed error: %s', (value, expected) => {
    expect(isPasswordChangedError(value)).toBe(expected);
  });
});

describe('home page selection', () => {
  it('follows the path and keeps a selection whose unit is not listed', () => {
    const empty = { groupId: '', deviceId: '', ipAddress: '' };
    expect(selectionFromPath(['g1', 'b'], groups(), empty)).toEqual({
      groupId: 'g1',
      deviceId: 'b',
      ipAddress: '10.0.0.1',
    });
    expect(selectionFromPath(['g1'], groups(), empty)).toEqual({
      groupId: 'g1',
      deviceId: '',
      ipAddress: '',
    });
    const current = { groupId: 'g1', deviceId: 'b', ipAddress: '1' };
    expect(selectionFromPath(['g1', 'gone'], groups(), current)).toBe(current);
  });

  it('finds the unit of the hidden group under the selection id "otg"', () => {
    const list = [
      { id: 'h', name: '__otg_devices__', devices: [{ id: 'u', name: '', ip_address: ' 192.168.7.2 ' }] },
    ];
    expect(selectionFromPath(['otg', 'u'], list, { groupId: '', deviceId: '', ipAddress: '' })).toEqual({
      groupId: 'otg',
      deviceId: 'u',
      ipAddress: '192.168.7.2',
    });
  });

  it.each([
    [null, false, false],
    [2, true, true],
    [4, false, true],
    [7, false, false],
  ])('role %s: configuration %s, schedule %s', (role, config, schedule) => {
    expect(pageRights(role)).toEqual({ config, schedule });
  });
});
