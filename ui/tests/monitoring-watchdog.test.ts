import { afterEach, describe, expect, it, vi } from 'vitest';
import { readHealth, StallWatchdog } from '../src/features/monitoring/stall-watchdog';

function dog(transports: string[], options: { lastReceived?: number } = {}) {
  let now = 0;
  const calls: string[] = [];
  const answers = [...transports];
  const watchdog = new StallWatchdog({
    deviceId: 'abcdef123456',
    topics: ['sts/i/space/temp', 'sts/i/sa/temp'],
    now: () => now,
    isConnected: () => true,
    lastReceivedAt: () => options.lastReceived,
    health: async () => {
      calls.push('health');
      return { connected: true, transport: answers.shift() ?? 'transport-active' };
    },
    resubscribeCommand: async () => void calls.push('resubscribe_device_topics'),
    subscribeAgain: async () => void calls.push('subscribe'),
    reconnect: async () => void calls.push('reconnect'),
  });
  const at = async (ms: number) => {
    now = ms;
    await watchdog.tick();
  };
  return { watchdog, calls, at };
}

describe('stall watchdog', () => {
  afterEach(() => vi.restoreAllMocks());

  it('never asks while values keep arriving', async () => {
    const t = dog([], { lastReceived: 0 });
    for (let ms = 5000; ms <= 20_000; ms += 5000) await t.at(ms);
    expect(t.calls).toEqual([]);
  });

  it('resubscribes a healthy but silent unit at most once a minute, checking at most every 25 s', async () => {
    const t = dog([]);
    for (let ms = 5000; ms <= 125_000; ms += 5000) await t.at(ms);
    expect(t.calls).toEqual([
      'health', // 25 s
      'resubscribe_device_topics',
      'health', // 50 s: within the minute, nothing sent
      'health', // 75 s: still within it
      'health', // 100 s
      'resubscribe_device_topics',
      'health', // 125 s
    ]);
  });

  it('resubscribes on the first stale answer and reconnects on the second', async () => {
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    const t = dog(['transport-stale', 'transport-stale', 'transport-stale']);
    await t.at(25_000);
    await t.at(50_000);
    await t.at(75_000);
    expect(t.calls).toEqual(['health', 'subscribe', 'health', 'reconnect', 'health', 'subscribe']);
    expect(console.warn).toHaveBeenCalledWith(
      '[MonitoringPage] Still stalled after 50s on abcdef12…; escalating to reconnect_device',
    );
  });

  it('refuses a malformed health answer and changes nothing', async () => {
    expect(() => readHealth({ connected: 'yes', transport: 'transport-active' })).toThrow(
      'Invalid MQTT transport health response',
    );
    expect(() => readHealth({ connected: true, transport: 'fine' })).toThrow();
    expect(readHealth({ connected: false, transport: 'disconnected', trackedTopics: 3 })).toEqual({
      connected: false,
      transport: 'disconnected',
    });
  });
});
