import { describe, expect, it } from 'vitest';
import { findPointByTitle } from '../src/lib/catalogue';
import { PopupLive } from '../src/lib/popout/popup-live';

// The pop-out page's live state from the batch texts every window hears: only its own
// unit's updates count, whether the unit's batch comes alone or beside others.

const SPACE = findPointByTitle('Space Temp')!;
const SUPPLY = findPointByTitle('Supply Air Temp')!;

const update = (topic: string, value: number, revision: number) => ({
  topic,
  payload: JSON.stringify({ value, sc: 0 }),
  revision,
  source: 'mqtt',
  live: true,
});
const text = (...batches: [string, ReturnType<typeof update>[]][]) =>
  JSON.stringify({ batches: batches.map(([deviceId, updates]) => ({ deviceId, updates })), critical: [] });

describe('pop-out live state', () => {
  it("keeps its own unit's values and series and passes other units' batches over", () => {
    let now = 10_000;
    const live = new PopupLive('u1', 'graph', ['Space Temp'], () => now);
    expect(live.applyBatch(text(['u2', [update(SPACE.topic, 99, 1)]]))).toBe(false);
    expect(live.values).toEqual({});

    const mixed = text(['u2', [update(SPACE.topic, 98, 2)]], ['u1', [update(SPACE.topic, 70, 1)]]);
    expect(live.applyBatch(mixed)).toBe(true);
    expect(live.values[SPACE.topic]).toBe('70');
    expect(live.series['Space Temp']?.toArray().map((p) => p.value)).toEqual([70]);

    // A stale revision changes nothing; a newer one a second later adds a point.
    expect(live.applyBatch(text(['u1', [update(SPACE.topic, 10, 1)]]))).toBe(false);
    now += 1000;
    live.applyBatch(text(['u1', [update(SPACE.topic, 71, 2)]]));
    expect(live.series['Space Temp']?.toArray().map((p) => p.value)).toEqual([70, 71]);
  });

  it('feeds the series of titles set later from their own topics', () => {
    const live = new PopupLive('u1', 'graph', ['Space Temp']);
    live.setTitles(['Supply Air Temp']);
    live.applyBatch(text(['u1', [update(SPACE.topic, 70, 1), update(SUPPLY.topic, 55, 1)]]));
    expect(Object.keys(live.series)).toEqual(['Supply Air Temp']);
    expect(live.series['Supply Air Temp']?.toArray().map((p) => p.value)).toEqual([55]);
  });
});
