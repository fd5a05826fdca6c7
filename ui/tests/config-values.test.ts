import { afterEach, describe, expect, it, vi } from 'vitest';
import { ConfigCache, MAX_TOPICS_PER_UNIT } from '../src/lib/config/config-cache';
import { waitForConfigResult, type ResultClient } from '../src/lib/config/config-result';
import { isCommandTopic } from '../src/lib/config/command-topics';
import { publishTopicPayloadArray } from '../src/lib/config/publish-array';
import { isVersionAtLeast, isVersionDeprecated } from '../src/lib/config/version-checks';
import { percentText, readyEarly } from '../src/lib/config/warming';
import type { MessageListener } from '../src/lib/unit-client/unit-client';

// The value layer of the configuration pages: the per-unit cache, the list publisher,
// the version gates and the wait for the unit's configuration result.

afterEach(() => {
  vi.restoreAllMocks();
  vi.useRealTimers();
});

describe('configuration value cache', () => {
  it('at 10,000 topics stores a new one in place of the least recently read', () => {
    let now = 0;
    const cache = new ConfigCache(() => now);
    cache.selectUnit('u1');
    const full: Record<string, string> = {};
    for (let i = 0; i < MAX_TOPICS_PER_UNIT; i++) full[`t/${i}`] = String(i);
    cache.setCachedValues(full);
    now = 10;
    for (let i = 0; i < MAX_TOPICS_PER_UNIT; i++) if (i !== 7) cache.getCachedValue(`t/${i}`);
    cache.setCachedValue('t/0', 'again');
    expect(cache.getCacheStats().topicCount).toBe(MAX_TOPICS_PER_UNIT);
    cache.setCachedValue('t/new', 'x');
    expect(cache.getCachedValue('t/7')).toBeUndefined();
    expect(cache.getCachedValue('t/new')).toBe('x');
    expect(cache.getCacheStats().topicCount).toBe(MAX_TOPICS_PER_UNIT);
  });

  it('keeps three units when a fourth is selected, dropping the first cached', () => {
    vi.spyOn(console, 'info').mockImplementation(() => {});
    const cache = new ConfigCache();
    for (const unit of ['u1', 'u2', 'u3']) {
      cache.selectUnit(unit);
      cache.setCachedValue('t', unit);
    }
    cache.selectUnit('u4');
    cache.setCachedValue('t', 'u4');
    expect(cache.cachedUnits()).toEqual(['u2', 'u3', 'u4']);
    cache.selectUnit('u2');
    expect(cache.getCachedValue('t')).toBe('u2');
  });
});

describe('publishTopicPayloadArray', () => {
  const run = (items: unknown, current: Record<string, string> = {}) => {
    vi.spyOn(console, 'info').mockImplementation(() => {});
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    const written: string[] = [];
    const publish = async (topic: string, payload: unknown, label: string) => {
      written.push(`${topic}=${String(payload)} (${label})`);
      return !topic.startsWith('fail/');
    };
    return publishTopicPayloadArray(items, publish, 'Test', current).then((result) => ({ result, written }));
  };

  it.each([
    [
      'skipIfPayload matching the current value',
      [{ topic: 'a', payload: '1', skipIfPayload: ['none'] }],
      { a: 'none' },
      [],
    ],
    [
      'skipIfPayload with no current value',
      [{ topic: 'a', payload: '1', skipIfPayload: ['none'] }],
      {},
      ['a=1 (Test [1/1])'],
    ],
    [
      'publishOnlyIfPayload not matching',
      [{ topic: 'a', payload: '1', publishOnlyIfPayload: ['x'] }],
      { a: 'y' },
      [],
    ],
    ['an item without payload', [{ topic: 'a' }, { topic: 'b', payload: 2 }], {}, ['b=2 (Test [2/2])']],
  ])('%s', async (_what, items, current, expected) => {
    const { result, written } = await run(items, current);
    expect(result).toEqual({ success: true });
    expect(written).toEqual(expected);
  });

  it('guards secondary writes by their exceptions', async () => {
    const { written } = await run(
      [
        {
          topic: 'kx',
          payload: 'none',
          secondaryPublish: [
            {
              topic: 's1',
              payload: 'v',
              Exceptions: [{ topic: 'seq', payload: 'Thermostat', mode: 'publishOnlyOnMatch' }],
            },
            {
              topic: 's2',
              payload: 'v',
              exceptions: [{ topic: 'nothing', payload: 'x', mode: 'publishOnlyOnMatch' }],
            },
            { topic: 's3', payload: 'v', Exceptions: [{ topic: 'seq', payload: 'Thermostat' }] },
            {
              topic: 's4',
              payload: 'v',
              Exceptions: [
                { topic: 'seq', payload: 'Thermostat', mode: 'publishOnlyOnAllMatch' },
                { topic: 'mode', payload: 'KX', mode: 'publishOnlyOnAllMatch' },
              ],
            },
          ],
        },
      ],
      { seq: 'Thermostat', mode: 'KX' },
    );
    expect(written).toEqual([
      'kx=none (Test [1/1])',
      's1=v (Test [1/1] - Secondary)',
      's4=v (Test [1/1] - Secondary)',
    ]);
  });

  it('fails as a whole when one write fails, and refuses what is not a list', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    expect(
      (
        await run([
          { topic: 'ok', payload: 1 },
          { topic: 'fail/x', payload: 1 },
        ])
      ).result,
    ).toEqual({
      success: false,
      error: 'Failed to publish fail/x',
    });
    expect((await run({ topic: 'a' })).result).toEqual({ success: false, error: 'Invalid array' });
  });
});

describe('version gates', () => {
  it.each([
    ['1.2.9', '1.3.0', false, 'Requires version 1.3.0+, please update'],
    ['1.2.0', 1.2, true, ''],
    ['1.10.0', '1.9', true, ''],
    [null, '1.1.0', false, 'Requires version 1.1.0+, please update'],
    ['garbage', 1.2, false, 'Requires version 1.2+, please update'],
    ['1.0.0', 'later', true, ''],
  ])('unit %s against %s', (unit, required, compatible, message) => {
    expect(isVersionAtLeast(unit, required)).toEqual({ compatible, message });
  });

  it.each([
    ['1.3.5', '1.3.5', true],
    ['1.3.4', '1.3.5', false],
    [null, '1.3.5', false],
  ])('unit %s deprecated from %s: %s', (unit, from, deprecated) => {
    expect(isVersionDeprecated(unit, from).isDeprecated).toBe(deprecated);
  });
});

describe('commands are told apart from state', () => {
  it.each([
    ['cfg/i/gc/doConfig', true],
    ['ctrl/i/config/command', true],
    ['ctrl/i/filters/pre/filterReplaced', true],
    ['ctrl/i/trelvikQXLN/3/program', true],
    ['Corvane/IPConfigChange', true],
    ['cfg/i/gc/restartCorvaneAfterApplying', false],
    ['cfg/i/displayInCelsius', false],
  ])('%s is a command: %s', (topic, command) => expect(isCommandTopic(topic)).toBe(command));
});

describe('waiting for the configuration result', () => {
  function fakeClient(subscribeOk = true) {
    const listeners = new Set<MessageListener>();
    const calls: string[] = [];
    const client: ResultClient = {
      subscribe: async (t) => (calls.push(`sub ${t}`), subscribeOk),
      unsubscribe: async (t) => (calls.push(`unsub ${t}`), true),
      addMessageListener: (l) => listeners.add(l),
      removeMessageListener: (l) => listeners.delete(l),
    };
    const deliver = (payload: string, meta: { retain: boolean; live: boolean }) =>
      listeners.forEach((l) => l('sts/i/gc/configResult', payload, meta));
    return { client, deliver, calls, listeners };
  }

  it('ignores retained and cached results and ends with the first live one', async () => {
    vi.spyOn(console, 'info').mockImplementation(() => {});
    const unit = fakeClient();
    const wait = waitForConfigResult(unit.client);
    expect(await wait.ready).toBe(true);
    unit.deliver('{"success":false,"message":"old"}', { retain: true, live: true });
    unit.deliver('{"success":false,"message":"older"}', { retain: false, live: false });
    unit.deliver('{"success":true,"message":"Applied","warnings":["w1"]}', { retain: false, live: true });
    expect(await wait.outcome).toEqual({
      kind: 'result',
      result: { success: true, message: 'Applied', warnings: ['w1'] },
    });
    expect(unit.listeners.size).toBe(0);
    expect(unit.calls).toEqual(['sub sts/i/gc/configResult', 'unsub sts/i/gc/configResult']);
  });

  it('times out after 8 s without a live result, and reports a refused subscription', async () => {
    vi.useFakeTimers();
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    vi.spyOn(console, 'error').mockImplementation(() => {});
    const unit = fakeClient();
    const wait = waitForConfigResult(unit.client);
    await wait.ready;
    await vi.advanceTimersByTimeAsync(7999);
    let settled = false;
    void wait.outcome.then(() => (settled = true));
    await Promise.resolve();
    expect(settled).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    expect(await wait.outcome).toEqual({ kind: 'timeout' });
    const refused = waitForConfigResult(fakeClient(false).client);
    expect(await refused.outcome).toEqual({ kind: 'subscribe-failed' });
  });
});

describe('cache warming', () => {
  it.each([
    [50, 3000, true],
    [49, 3000, false],
    [5, 100, true],
    [4, 100, false],
    [0, 10, true],
  ])('with %i of %i topics cached is ready early: %s', (count, total, early) => {
    expect(readyEarly(count, total)).toBe(early);
  });

  it('reports the share with one decimal', () => {
    expect(percentText(50, 3000)).toBe('1.7');
    expect(percentText(0, 0)).toBe('0.0');
  });
});
