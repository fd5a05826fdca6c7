import { describe, expect, it } from 'vitest';
import { GraphCaptureStore, type CaptureDeps } from '../src/lib/graph-capture/graph-capture-store';

function store(celsius = false) {
  let now = 10_000;
  const fields = new Map<string, string>();
  const versions = new Map<string, number>();
  const subscriptions: string[] = [];
  const sampleWatch = new Map<string, () => void>();
  const deps: CaptureDeps = {
    subscribe: (d, t, o) => void subscriptions.push(`+${d}:${t.join(',')}:${o}`),
    unsubscribe: (d, t, o) => void subscriptions.push(`-${d}:${t.join(',')}:${o}`),
    field: (d, t, f) => fields.get(`${d}/${t}:${f}`),
    sampleVersion: (d, t) => versions.get(`${d}/${t}`),
    watchSamples: (d, listener) => {
      sampleWatch.set(d, listener);
      return () => void sampleWatch.delete(d);
    },
    isConnected: () => true,
    isCelsius: () => celsius,
    now: () => now,
  };
  const s = new GraphCaptureStore(deps);
  const set = (topic: string, value: string, sc = '0', raw = value) => {
    fields.set(`u1/${topic}:value`, value);
    fields.set(`u1/${topic}:sc`, sc);
    fields.set(`u1/${topic}:rawValue`, raw);
    versions.set(`u1/${topic}`, (versions.get(`u1/${topic}`) ?? 0) + 1);
  };
  return { s, set, subscriptions, sampleWatch, advance: (ms: number) => (now += ms) };
}

const SPACE = { title: 'Space Temp', topic: 'sts/i/space/temp' };

describe('graph capture', () => {
  it('captures only the selected unit, throttles to a second but takes a status change at once', () => {
    const t = store();
    t.s.registerCaptureTopics('u1', [SPACE]);
    expect(t.subscriptions).toEqual([]);
    t.s.setSelectedDevice('u1');
    t.s.registerCaptureTopics('u1', [SPACE]);
    expect(t.subscriptions).toEqual(['+u1:sts/i/space/temp:graph-capture']);
    t.set(SPACE.topic, '70');
    t.s.capture();
    t.advance(300);
    t.set(SPACE.topic, '71');
    t.s.capture();
    t.advance(300);
    t.set(SPACE.topic, '--', '-1', '99');
    t.s.capture();
    expect(t.s.getSeries('u1', 'Space Temp').toArray()).toEqual([
      { timestamp: 10_000, value: 70 },
      { timestamp: 10_600, value: null, statusCode: '-1', invalidValue: 99 },
    ]);
  });

  it('keeps Fahrenheit while the display is Celsius, and releases the unit when the selection moves', () => {
    const t = store(true);
    t.s.setSelectedDevice('u1');
    t.s.registerCaptureTopics('u1', [SPACE]);
    t.set(SPACE.topic, '20');
    t.s.capture();
    expect(t.s.getSeries('u1', 'Space Temp').at(0)?.value).toBeCloseTo(68);
    t.s.setSelectedDevice('u2');
    expect(t.subscriptions.at(-1)).toBe('-u1:sts/i/space/temp:graph-capture');
    expect(t.s.getAllForDevice('u1')).toEqual({});
  });

  it("takes each second's sample of a steady point as it arrives, while the unit is captured", () => {
    const t = store();
    t.s.setSelectedDevice('u1');
    t.s.registerCaptureTopics('u1', [SPACE]);
    for (let n = 0; n < 3; n++) {
      // A new sample of the same value: the topic cache's text does not change.
      t.set(SPACE.topic, '72');
      t.sampleWatch.get('u1')?.();
      t.advance(1000);
    }
    expect(
      t.s
        .getSeries('u1', 'Space Temp')
        .toArray()
        .map((p) => p.timestamp),
    ).toEqual([10_000, 11_000, 12_000]);
    t.s.setSelectedDevice('u2');
    expect([...t.sampleWatch.keys()]).toEqual([]);
  });

  it('adds a cleared sample to every series when the unit disconnects', () => {
    const t = store();
    t.s.setSelectedDevice('u1');
    t.s.registerCaptureTopics('u1', [SPACE]);
    t.set(SPACE.topic, '70');
    t.s.capture();
    t.advance(100);
    t.s.connectionChanged('u1', false);
    expect(t.s.getSeries('u1', 'Space Temp').at(-1)).toEqual({
      timestamp: 10_100,
      value: null,
      cleared: true,
    });
  });
});
