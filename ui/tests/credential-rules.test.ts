import { describe, expect, it } from 'vitest';
import {
  addressCharacters,
  isAddressKey,
  isValidPassword,
  isValidPin,
  newPasswordError,
  passcodeDigits,
  passwordRequirements,
} from '../src/lib/auth/credential-rules';
import { checkDeviceForm } from '../src/lib/groups/device-form';

describe('credential rules', () => {
  it.each([
    ['abcd', true],
    ['abc', false],
    ['ab cd', false],
    ['ab\tcd', false],
    ['x'.repeat(64), true],
    ['x'.repeat(65), false],
  ])('password %j valid: %s', (password, valid) => expect(isValidPassword(password)).toBe(valid));

  it.each([
    ['123456', true],
    ['12345', false],
    ['12345a', false],
    ['1234567', false],
  ])('PIN %j valid: %s', (pin, valid) => expect(isValidPin(pin)).toBe(valid));

  it.each([
    ['', '', false, ['pending', 'pending', 'pending']],
    ['', 'abcd', false, ['met', 'met', 'pending']],
    ['', 'abcd', true, ['met', 'met', 'failed']],
    ['ab c', 'ab c', true, ['met', 'failed', 'met']],
    ['abcd', 'abce', true, ['met', 'met', 'failed']],
    ['x'.repeat(64), 'x'.repeat(64), true, ['met', 'met', 'met']],
    ['x'.repeat(65), 'x'.repeat(65), true, ['failed', 'met', 'met']],
    ['abc', 'abc', true, ['failed', 'met', 'met']],
  ])('requirements of %j / %j (errors shown: %s)', (password, confirmation, showErrors, statuses) => {
    const lines = passwordRequirements(password, confirmation, { withMatch: true, showErrors });
    expect(lines.map((l) => l.label)).toEqual(['4-64 characters', 'No spaces', 'Passwords match']);
    expect(lines.map((l) => l.status)).toEqual(statuses);
  });

  it.each([
    ['', 'abcd', 'Please enter and confirm the new password'],
    ['abcd', 'abce', 'Passwords must match'],
    ['ab cd', 'ab cd', 'Password must be 4-64 characters with no spaces'],
    ['abcd', 'abcd', null],
    ['x'.repeat(64), 'x'.repeat(64), null],
    ['x'.repeat(65), 'x'.repeat(65), 'Password must be 4-64 characters with no spaces'],
  ])('new password %j / %j', (password, confirmation, error) =>
    expect(newPasswordError(password, confirmation)).toBe(error),
  );

  it('keeps digits of pasted codes and the characters of addresses', () => {
    expect(passcodeDigits('12 34-56')).toBe('123456');
    expect(passcodeDigits('1234567890')).toBe('123456');
    expect(addressCharacters('10.0.0.5x ')).toBe('10.0.0.5');
    expect(['5', '.', 'Backspace', 'ArrowUp', 'x', ' '].map((k) => isAddressKey(k))).toEqual([
      true,
      true,
      true,
      true,
      false,
      false,
    ]);
    expect([
      isAddressKey('v', { ctrl: true }),
      isAddressKey('V', { meta: true }),
      isAddressKey('z', { ctrl: true }),
    ]).toEqual([true, true, false]);
  });

  const group = [
    { id: 'a', name: 'A', ip_address: '10.0.0.2' },
    { id: 'b', name: 'B', ip_address: ' 10.0.0.3 ' },
    { id: 'usb', name: 'USB', ip_address: '192.168.7.2' },
  ];
  const form = (ip_address: string, username = 'op', password = 'pw') => ({
    name: '',
    ip_address,
    username,
    password,
  });
  it.each([
    [form('10.0.0.9'), null, null],
    [form('10.0.0.3'), null, 'Device with this IP already exists in the group'],
    [form('10.0.0.3'), group[1], null],
    [form('10.0.0.2x'), group[1], 'Device with this IP already exists in the group'],
    [form('192.168.7.2'), null, 'Invalid IP Address'],
    [form('192.168.7.2'), group[2], null],
    [form('abc'), null, 'IP address is required'],
    [form('10.0.0.9', '  '), null, 'Username and password are required'],
    [form('10.0.0.9', 'op', ''), null, 'Username and password are required'],
  ])('device form %j editing %j', (f, editing, error) =>
    expect(checkDeviceForm(f, group, editing, '192.168.7.2').error).toBe(error),
  );
});
