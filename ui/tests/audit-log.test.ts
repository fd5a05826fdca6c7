import { afterEach, describe, expect, it, vi } from 'vitest';
import { createAuditLog, type AuditLogDeps } from '../src/lib/unit-client/audit-log';
import type { PublishArgs } from '../src/lib/devices/device-commands';

// Change records: their exact text, who and where they name, and when they are sent.

const DEVICES = [
  { id: 'd1', name: 'Roof', ip_address: '10.0.0.2', username: 'operator' },
  { id: 'old', name: 'Old', ip_address: '10.0.0.3' },
];

function setUp(patch: Partial<AuditLogDeps> = {}) {
  const published: PublishArgs[] = [];
  const localIp = vi.fn(async () => '10.0.0.1' as unknown);
  const versions: Record<string, string> = { d1: '1.3.0', old: '1.1.4' };
  const devices = [...DEVICES];
  const log = createAuditLog({
    publish: async (args) => void published.push(args),
    localIp,
    devices: async () => devices,
    user: async (_ip, id) => (id === 'ann' ? { username: 'ann', firstName: 'Ann', lastName: 'Lee' } : null),
    sessionRole: (id) => (id === 'd1' ? 3 : null),
    sessionVersion: (id) => versions[id] ?? null,
    ...patch,
  });
  const records = () => published.map((p) => JSON.parse(p.payload));
  return { log, published, records, localIp, devices };
}

afterEach(() => vi.restoreAllMocks());

describe('change records', () => {
  it('writes the record with its keys in order, on the record topic, not retained', async () => {
    const t = setUp();
    expect(
      await t.log.sendAuditLog('d1', 'cfg/i/sp', '72', { ptName: 'Space Setpoint', deviceIp: '10.0.0.2' }),
    ).toBe(true);
    expect(t.published).toHaveLength(1);
    const [p] = t.published;
    expect([p.deviceId, p.topic, p.qos, p.retain]).toEqual(['d1', 'chg/i/config', 1, false]);
    expect(p.payload).toBe(
      '{"changes":[{"topic":"cfg/i/sp","payload":"72","ptName":"Space Setpoint"}],' +
        '"source":{"client":"Korbethimal","version":"1.3.0","clientAddress":"10.0.0.1","user":"operator","userRank":"Technician"}}',
    );
    expect(t.localIp).toHaveBeenCalledWith('10.0.0.2');
  });

  it('never records the records themselves or the login data', async () => {
    const t = setUp();
    expect(await t.log.sendAuditLog('d1', 'chg/i/config', 'x')).toBe(false);
    expect(await t.log.sendAuditLog('d1', 'ui/login', 'x')).toBe(false);
    expect(t.published).toEqual([]);
  });

  it('caches the local address, but not "unknown"', async () => {
    const answers: unknown[] = ['unknown', '10.0.0.1'];
    const localIp = vi.fn(async () => answers.shift());
    const t = setUp({ localIp });
    await t.log.sendAuditLog('d1', 'a', '1');
    await t.log.sendAuditLog('d1', 'a', '2');
    await t.log.sendAuditLog('d1', 'a', '3');
    expect(t.records().map((r) => r.source.clientAddress)).toEqual(['unknown', '10.0.0.1', '10.0.0.1']);
    expect(localIp).toHaveBeenCalledTimes(2);
    t.log.resetLocalAddress();
    await t.log.sendAuditLog('d1', 'a', '4');
    expect(localIp).toHaveBeenCalledTimes(3);
  });

  it('answers false and logs when the unit cannot be reached', async () => {
    const logged = vi.spyOn(console, 'error').mockImplementation(() => {});
    const t = setUp({ publish: async () => Promise.reject('Device not connected') });
    expect(await t.log.sendAuditLog('d1', 'a', '1')).toBe(false);
    expect(logged).toHaveBeenCalledWith('[auditLog] publish failed', 'Device not connected');
  });

  it('sends action records only to units that keep them', async () => {
    const t = setUp();
    expect(await t.log.sendActionRecord('old', 'User Deleted: bob')).toBe(false);
    expect(await t.log.sendActionRecord('', 'x')).toBe(false);
    expect(await t.log.sendActionRecord('new', 'User Deleted: bob')).toBe(true);
    expect(t.records()[0].changes).toEqual([{ topic: '', payload: '', ptName: 'User Deleted: bob' }]);
    expect(t.records()[0].source.userRank).toBe('Unknown');
  });

  it('holds a user action for an unknown address until that unit signs in', async () => {
    const t = setUp();
    expect(await t.log.recordUserAction('10.0.0.9', 'Password Reset (required)', 'ann')).toBe(false);
    expect(t.published).toEqual([]);
    await t.log.recordUserAction('10.0.0.2', 'Password Reset (recovery or reset code)', 'bob');
    expect(t.records()[0].changes[0].ptName).toBe('Password Reset (recovery or reset code): bob');

    t.devices.push({ id: 'd9', name: 'New', ip_address: '10.0.0.9', username: 'ann' });
    expect(
      await t.log.recordSignIn(
        'd9',
        'ann',
        { firstName: 'Ann', lastName: 'Lee', role: 2 },
        '10.0.0.9',
        '1.3',
      ),
    ).toBe(true);
    expect(
      t
        .records()
        .slice(1)
        .map((r) => [r.changes[0].ptName, r.source.userRank]),
    ).toEqual([
      ['Password Reset (required): Ann Lee', 'Unknown'],
      ['User Signed In: Ann Lee', 'Admin'],
    ]);
  });

  it('records a sign-in once per unit, only for units from 1.2 on, and again after a failure', async () => {
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    vi.spyOn(console, 'error').mockImplementation(() => {});
    let fail = true;
    const t = setUp({
      publish: async (args) => {
        if (fail) throw new Error('offline');
        t.published.push(args);
      },
    });
    expect(await t.log.recordSignIn('d1', 'operator', {}, '10.0.0.2', null)).toBe(false);
    expect(await t.log.recordSignIn('d1', 'operator', {}, '10.0.0.2', '1.1.9')).toBe(false);
    expect(await t.log.recordSignIn('d1', 'operator', {}, '10.0.0.2', '1.2')).toBe(false);
    fail = false;
    expect(await t.log.recordSignInFetchingNames('d1', 'ann', '10.0.0.2', '1.10')).toBe(true);
    expect(await t.log.recordSignIn('d1', 'operator', {}, '10.0.0.2', '1.2')).toBe(false);
    expect(t.records().map((r) => [r.changes[0].ptName, r.source.user, r.source.userRank])).toEqual([
      ['User Signed In: Ann Lee', 'ann', 'Technician'],
    ]);
  });
});
