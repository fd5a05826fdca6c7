// @vitest-environment jsdom
import { beforeAll, describe, expect, it } from 'vitest';
import './support/jsdom-shims';
import { FakeShell } from './support/native-shell';

// Only connected units where the session is an Admin and the unit is at least 1.3 can
// take transferred users.

const shell = new FakeShell();
beforeAll(() => shell.install());
const { userTransferTargets } = await import('../src/features/users/TransferUsersModal');

describe('users transfer targets', () => {
  it('lists connected Admin units of version 1.3 and later, never the source', () => {
    const device = (id: string, version: string) => ({
      id,
      name: id,
      ip_address: `127.0.0.${id.length}`,
      last_known_version: version,
    });
    const groups = [
      {
        id: 'g',
        name: 'G',
        devices: [device('src', '2.0'), device('old', '1.2.9'), device('new', '1.3.0'), device('off', '4.0')],
      },
    ];
    const connected = new Map([
      ['src', true],
      ['old', true],
      ['new', true],
      ['off', false],
    ]);
    const targets = userTransferTargets(groups, connected, 'src', () => 2);
    expect(targets.flatMap((g) => g.units.map((u) => u.id))).toEqual(['new']);
    expect(userTransferTargets(groups, connected, 'src', () => 3)).toEqual([]);
  });
});
