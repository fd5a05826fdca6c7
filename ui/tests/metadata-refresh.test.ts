import { afterEach, describe, expect, it, vi } from 'vitest';
import {
  everyPeriodWithoutOverlap,
  planMetadataRefresh,
  readUnitMetadata,
  type UnitMetadata,
} from '../src/lib/devices/metadata-refresh';

const meta = (version: string | null, appId: string | null, role: number | null): UnitMetadata => ({
  version,
  appId,
  role,
});

describe('planning a metadata refresh', () => {
  it.each([
    ['nothing new', meta('2.1', 'ahu', 2), meta('2.1', 'ahu', 2), true, { validate: false, changed: false }],
    [
      'a new version and app id',
      meta('2.1', null, 2),
      meta('2.2', 'ahu', 2),
      true,
      { version: '2.2', appId: 'ahu', validate: false, changed: true },
    ],
    [
      'a role that differs',
      meta('2.1', 'ahu', 3),
      meta('2.1', 'ahu', 1),
      true,
      { adoptRole: 1, validate: false, changed: true },
    ],
    [
      'a first role',
      meta(null, null, null),
      meta(null, null, 0),
      false,
      { adoptRole: 0, validate: false, changed: true },
    ],
    // A unit that stops reporting a value keeps the one the session has.
    [
      'values gone quiet',
      meta('2.1', 'ahu', 2),
      meta(null, null, 2),
      true,
      { validate: false, changed: false },
    ],
    [
      'no role, saved login',
      meta('2.1', 'ahu', null),
      meta('2.1', 'ahu', null),
      true,
      { validate: true, changed: false },
    ],
    [
      'no role, session had one',
      meta('2.1', 'ahu', 4),
      meta('2.1', 'ahu', null),
      false,
      { validate: true, changed: false },
    ],
    [
      'no role and no login',
      meta('2.1', 'ahu', null),
      meta('2.1', 'ahu', null),
      false,
      { validate: false, changed: false },
    ],
  ])('%s', (_, known, reported, hasUsername, plan) => {
    expect(planMetadataRefresh(known, reported, hasUsername)).toEqual(plan);
  });
});

describe('reading a unit metadata', () => {
  const device = { id: 'd1', name: 'RTU', ip_address: ' 10.0.0.5 ', username: 'Admin' };

  it('asks for a refresh, waits, then reads the values and the role of the saved user', async () => {
    const calls: string[] = [];
    const invoke = vi.fn(async (cmd: string, args: Record<string, unknown>) => {
      calls.push(cmd);
      if (cmd === 'refresh_device_metadata') throw new Error('not connected');
      expect(args).toEqual({
        deviceId: 'd1',
        topics: ['Corvane/version/app', 'Corvane/version/app/appID', 'ui/login'],
      });
      return [
        ['Corvane/version/app', '3.0.1'],
        ['Corvane/version/app/appID', null],
        ['ui/login', JSON.stringify({ admin: { role: 1 } })],
      ];
    });
    const sleep = vi.fn(async (ms: number) => void calls.push(`sleep ${ms}`));
    const sessionRole = vi.fn(async () => null);
    const read = await readUnitMetadata({ invoke, sleep, sessionRole }, device);
    expect(calls).toEqual(['refresh_device_metadata', 'sleep 300', 'get_topic_values']);
    expect(sessionRole).toHaveBeenCalledWith('10.0.0.5');
    expect(read).toEqual({ version: '3.0.1', appId: null, role: 1 });
  });

  it('takes the unit session role first and reads nothing when the values cannot be read', async () => {
    const invoke = vi.fn(async (cmd: string) => {
      if (cmd === 'get_topic_values') throw new Error('Device not found');
      return null;
    });
    const read = await readUnitMetadata(
      { invoke, sleep: async () => {}, sessionRole: async () => 3 },
      device,
    );
    expect(read).toEqual({ version: null, appId: null, role: 3 });
  });
});

describe('the periodic pass', () => {
  afterEach(() => vi.useRealTimers());

  it('runs every period, skips a tick while the last pass still runs, and stops', async () => {
    vi.useFakeTimers();
    const finishers: (() => void)[] = [];
    const pass = vi.fn(() => new Promise<void>((resolve) => finishers.push(resolve)));
    const stop = everyPeriodWithoutOverlap(pass, 5000);
    await vi.advanceTimersByTimeAsync(4999);
    expect(pass).toHaveBeenCalledTimes(0);
    await vi.advanceTimersByTimeAsync(1);
    expect(pass).toHaveBeenCalledTimes(1);
    await vi.advanceTimersByTimeAsync(10_000); // the first pass is still running
    expect(pass).toHaveBeenCalledTimes(1);
    finishers[0]();
    await vi.advanceTimersByTimeAsync(5000);
    expect(pass).toHaveBeenCalledTimes(2);
    finishers[1]();
    stop();
    await vi.advanceTimersByTimeAsync(20_000);
    expect(pass).toHaveBeenCalledTimes(2);
  });

  it('keeps running after a pass that fails', async () => {
    vi.useFakeTimers();
    const pass = vi.fn(() => Promise.reject(new Error('unit gone')));
    const stop = everyPeriodWithoutOverlap(pass, 5000);
    await vi.advanceTimersByTimeAsync(15_000);
    expect(pass).toHaveBeenCalledTimes(3);
    stop();
  });
});
