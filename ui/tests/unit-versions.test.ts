import { describe, expect, it } from 'vitest';
import {
  checkGate,
  checkRule,
  compareVersions,
  gateMessage,
  parseVersion,
  requirementText,
  writeModeFor,
  type VersionRule,
} from '../src/lib/units/version';

const v = (text: string) => {
  const parsed = parseVersion(text);
  if (!parsed) throw new Error(`${text} does not parse`);
  return parsed;
};

describe('unit versions', () => {
  it.each([
    ['1.2', { major: 1, minor: 2 }],
    ['v1.2', { major: 1, minor: 2 }],
    ['  1.3.0-beta.2  ', { major: 1, minor: 3, patch: 0, prerelease: 'beta.2' }],
    ['2.10.7+build.5', { major: 2, minor: 10, patch: 7 }],
    ['1.2.3-rc-1+sha.abc', { major: 1, minor: 2, patch: 3, prerelease: 'rc-1' }],
  ])('parses %j', (text, parsed) => expect(parseVersion(text)).toEqual(parsed));

  it.each(['', '1', '1.x', 'version 1.2', 'V1.2', '1.2.3.4', '1.2-', '1.2+', null, undefined])(
    'refuses %j',
    (text) => expect(parseVersion(text)).toBeNull(),
  );

  it.each([
    ['1.10', '1.2', 1],
    ['1.2.10', '1.2.9', 1],
    ['2.0', '1.99.99', 1],
    ['1.2', '1.2.0', 0],
    ['1.2.0-rc1', '1.2.0', 0],
    ['1.9', '1.10', -1],
  ])('%s against %s orders as %i', (a, b, sign) => expect(Math.sign(compareVersions(v(a), v(b)))).toBe(sign));

  // version, config, audit, users, write mode
  it.each([
    ['1.3.0-beta.2', true, true, true, 'audit'],
    ['1.4.0', false, true, true, 'audit'],
    ['2.0', false, true, true, 'audit'],
    ['1.1.7', true, false, false, 'direct'],
    ['v1.2', true, true, false, 'audit'],
    ['1.10', false, true, true, 'audit'],
    ['0.9', true, false, false, 'direct'],
    ['', false, false, false, 'audit'],
    [null, false, false, false, 'audit'],
  ] as const)(
    'version %j: config %s, audit %s, users %s, writes %s',
    (version, config, audit, users, mode) => {
      expect(checkGate('config', version).allowed).toBe(config);
      expect(checkGate('audit', version).allowed).toBe(audit);
      expect(checkGate('users', version).allowed).toBe(users);
      expect(writeModeFor(version)).toBe(mode);
    },
  );

  it('words the gate messages', () => {
    expect(gateMessage('config', '1.3.1')).toBe('Compatible');
    expect(gateMessage('config', '1.4.0')).toBe(
      'Corvane Unit Manager Version (1.4.0) is not compatible, requires (<= 1.3), please update your korbethimal to access',
    );
    expect(gateMessage('users', 'v1.2')).toContain('requires (1.3+)');
    expect(gateMessage('audit', null)).toContain('Version (unknown) is not compatible, requires (1.2+)');
    expect(requirementText('audit')).toBe('1.2+');
  });

  const rule = (patch: Partial<VersionRule>): VersionRule => ({
    label: '',
    major: 1,
    minor: 2,
    kind: 'minimum',
    allowPrerelease: false,
    ...patch,
  });
  it.each([
    [rule({}), '1.1.9', 'Requires 1.2 or higher'],
    [rule({ kind: 'maximum' }), '1.3', 'Requires version 1.2 or lower'],
    [rule({ kind: 'exact' }), '2.2', 'Requires version 1.2.*'],
    [rule({}), '1.4.0-rc1', 'Prerelease builds are not allowed'],
    [rule({ includePatches: [1, 2] }), '1.2.3', 'Patch 3 not in allowed set'],
    [rule({ excludePatches: [3] }), '1.2.3', 'Excluded patch 3'],
  ])('a rule refuses with its reason (%#)', (r, version, reason) =>
    expect(checkRule(r, v(version))).toEqual({ ok: false, reason }),
  );

  it.each([
    [rule({ includePatches: [1] }), '1.2'],
    [rule({ includePatches: [1] }), '1.3.5'],
    [rule({ excludePatches: [3] }), '1.2.4'],
    [rule({ kind: 'exact' }), '1.2.9'],
  ])('a rule passes (%#)', (r, version) => expect(checkRule(r, v(version))).toEqual({ ok: true }));
});
