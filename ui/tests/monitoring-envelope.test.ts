// @vitest-environment jsdom
import './support/jsdom-shims';
import { afterEach, describe, expect, it } from 'vitest';
import { EnvelopeWidget } from '../src/components/widgets/envelope/EnvelopeWidget';
import {
  TRAIL_MAX_POINTS,
  axisRanges,
  parseEnvelopeDefinition,
  placePoint,
  pruneTrail,
  pushApart,
  type TrailPoint,
} from '../src/lib/monitoring/envelope';
import { h, render } from './support/render';

// The envelope widget's arithmetic: coordinates stored times 100, the axes its outline
// gives, the fading trail, the point held within the axes and the zone labels kept apart.

const MIN = 60_000;
afterEach(() => document.body.replaceChildren());

describe('envelope definition and axes', () => {
  it('reads a coordinate beyond 500 as stored times 100, in the outline and the zones', () => {
    const [profile] = parseEnvelopeDefinition(
      JSON.stringify({
        envelope: [
          [-3000, 12000],
          [40, 500],
        ],
        envelopeRegions: { SpeedZone1: [[-501, 7000]] },
      }),
    )!;
    expect(profile.envelope).toEqual([
      [-30, 120],
      [40, 500],
    ]);
    expect(profile.regions.SpeedZone1).toEqual([[-5.01, 70]]);
  });

  it.each([
    [
      'condensing 70–140, evaporating -30–60',
      [
        [-30, 70],
        [60, 140],
      ],
      { xMin: -30, xMax: 60, yMin: 70, yMax: 150 },
    ],
    [
      'uneven ends round outward',
      [
        [-27, 73],
        [51, 131],
      ],
      { xMin: -30, xMax: 60, yMin: 70, yMax: 150 },
    ],
    [
      'beyond the limits is clamped',
      [
        [-80, 20],
        [120, 200],
      ],
      { xMin: -50, xMax: 90, yMin: 40, yMax: 180 },
    ],
    ['no points', [], { xMin: -50, xMax: 90, yMin: 40, yMax: 170 }],
  ])('%s', (_name, envelope, ranges) => {
    const [profile] = parseEnvelopeDefinition({ envelope })!;
    expect(axisRanges(profile)).toEqual(ranges);
  });
});

describe('envelope trail and point', () => {
  it('keeps 15 minutes, fades from 12 to 15 and keeps the newest 900', () => {
    const now = 20 * MIN;
    const at = (age: number): TrailPoint => ({ x: age, y: 0, timestamp: now - age * MIN, opacity: 1 });
    const kept = pruneTrail([at(16), at(13.5), at(12), at(11), at(0)], now);
    expect(kept.map((p) => [p.x, p.opacity])).toEqual([
      [13.5, 0.5],
      [12, 1],
      [11, 1],
      [0, 1],
    ]);
    const many = Array.from({ length: 1000 }, (_, n) => ({ x: n, y: 0, timestamp: now, opacity: 1 }));
    const pruned = pruneTrail(many, now);
    expect([pruned.length, pruned[0].x]).toEqual([TRAIL_MAX_POINTS, 100]);
  });

  it.each([
    [100, 80, { x: 60, y: 80, offScale: true }],
    [20, 30, { x: 20, y: 70, offScale: true }],
    [60, 150, { x: 60, y: 150, offScale: false }],
  ])('holds (%d, %d) within -30..60 × 70..150', (x, y, placed) => {
    expect(placePoint(x, y, { xMin: -30, xMax: 60, yMin: 70, yMax: 150 })).toEqual(placed);
  });
});

describe('envelope zone labels', () => {
  it('pushes overlapping boxes apart along their smaller overlap, once per pair', () => {
    const boxes = pushApart([
      { x: 0, y: 0, w: 20, h: 10 },
      { x: 15, y: 2, w: 20, h: 10 },
      { x: 100, y: 0, w: 20, h: 10 },
      { x: 102, y: 7, w: 20, h: 10 },
    ]);
    expect(boxes.map((b) => [b.x, b.y])).toEqual([
      [-4.5, 0],
      [19.5, 2],
      [100, -3.5],
      [102, 10.5],
    ]);
  });
});

describe('envelope widget', () => {
  it('says which circuits it supports for a circuit beyond F', () => {
    render(h(EnvelopeWidget, { widgetId: 'e1', topicValues: {}, circuit: 'G' }));
    expect(document.querySelector('[role="status"]')?.textContent).toBe(
      'Monitoring supports circuits A-F. Circuit G is not shown. Edit the monitoring widget to choose a supported circuit.',
    );
    expect(document.querySelector('.envelope-plot')).toBeNull();
  });
});
