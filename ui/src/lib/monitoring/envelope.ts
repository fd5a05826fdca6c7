import { isMonitoredCircuit } from '../boards/board-table';

// A compressor operating envelope as a unit publishes it for one circuit: profiles with
// their outline, speed zones and zone speed limits; the axis ranges they give; the trail
// of recent operating points; and the layout of the zone labels.

export type Point = [number, number];

export interface EnvelopeProfile {
  name?: string;
  envelope: Point[];
  regions: Record<string, Point[]>;
  speedLimits: Record<string, { min: unknown; max: unknown }>;
  /** The profile as it came, for a pop-out's hand-over. */
  raw: Record<string, unknown>;
}

export const envelopeTopic = (circuit: string) => `cfg/i/circuit${circuit}/envelope`;
export const suctionTopic = (circuit: string) => `sts/i/circuit${circuit}/s/saturTemp`;
export const dischargeTopic = (circuit: string) => `sts/i/circuit${circuit}/d/saturTemp`;

export const isSupportedCircuit = isMonitoredCircuit;

/** A coordinate stored times 100 (magnitude above 500) is read back in °F. */
export const scaleCoordinate = (c: number) => (Math.abs(c) > 500 ? c / 100 : c);

function points(value: unknown): Point[] {
  if (!Array.isArray(value)) return [];
  return value.flatMap((p) => {
    if (!Array.isArray(p) || p.length < 2) return [];
    const x = Number(p[0]);
    const y = Number(p[1]);
    return Number.isFinite(x) && Number.isFinite(y)
      ? [[scaleCoordinate(x), scaleCoordinate(y)] as Point]
      : [];
  });
}

const isObject = (v: unknown): v is Record<string, unknown> =>
  typeof v === 'object' && v !== null && !Array.isArray(v);

function readProfile(raw: Record<string, unknown>): EnvelopeProfile {
  const regions: Record<string, Point[]> = {};
  if (isObject(raw.envelopeRegions)) {
    for (const [name, list] of Object.entries(raw.envelopeRegions)) regions[name] = points(list);
  }
  const speedLimits: EnvelopeProfile['speedLimits'] = {};
  if (isObject(raw.speedLimits)) {
    for (const [name, limit] of Object.entries(raw.speedLimits)) {
      if (isObject(limit)) speedLimits[name] = { min: limit.min, max: limit.max };
    }
  }
  return {
    name: typeof raw.name === 'string' ? raw.name : undefined,
    envelope: points(raw.envelope),
    regions,
    speedLimits,
    raw,
  };
}

/** The profiles of a definition (JSON text or a parsed value); none when unreadable. */
export function parseEnvelopeDefinition(definition: unknown): EnvelopeProfile[] | null {
  let value = definition;
  if (typeof value === 'string') {
    try {
      value = JSON.parse(value);
    } catch {
      return null;
    }
  }
  if (Array.isArray(value)) return value.filter(isObject).map(readProfile);
  return isObject(value) ? [readProfile(value)] : null;
}

export const profileNames = (profiles: readonly EnvelopeProfile[] | null) =>
  (profiles ?? []).flatMap((p) => (p.name !== undefined ? [p.name] : []));

/** The named profile when the list has it, else the first. */
export function chooseProfile(
  profiles: readonly EnvelopeProfile[] | null,
  envelopeName: string | undefined,
): EnvelopeProfile | null {
  if (!profiles || profiles.length === 0) return null;
  return profiles.find((p) => envelopeName !== undefined && p.name === envelopeName) ?? profiles[0];
}

export interface AxisRanges {
  xMin: number;
  xMax: number;
  yMin: number;
  yMax: number;
}

const DEFAULT_RANGES: AxisRanges = { xMin: -50, xMax: 90, yMin: 40, yMax: 170 };

/** Evaporating across, condensing up: the profile's extent, clamped and rounded to tens. */
export function axisRanges(profile: EnvelopeProfile | null): AxisRanges {
  const all = profile ? [...profile.envelope, ...Object.values(profile.regions).flat()] : [];
  if (all.length === 0) return { ...DEFAULT_RANGES };
  const xs = all.map((p) => p[0]);
  const ys = all.map((p) => p[1]);
  const xMin = Math.max(Math.min(...xs), DEFAULT_RANGES.xMin);
  const xMax = Math.min(Math.max(...xs), DEFAULT_RANGES.xMax);
  const yMin = Math.max(Math.min(...ys), DEFAULT_RANGES.yMin);
  const yMax = Math.min(Math.max(...ys), DEFAULT_RANGES.yMax);
  return {
    xMin: Math.floor(xMin / 10) * 10,
    xMax: Math.ceil(xMax / 10) * 10,
    yMin: Math.floor(yMin / 10) * 10,
    yMax: Math.ceil(yMax / 10) * 10 + 10,
  };
}

const ZONE_COLOURS = [
  'rgba(220, 20, 60, 0.2)',
  'rgba(0, 128, 0, 0.2)',
  'rgba(255, 140, 0, 0.2)',
  'rgba(30, 144, 255, 0.2)',
  'rgba(255, 20, 147, 0.2)',
  'rgba(0, 206, 209, 0.2)',
  'rgba(255, 0, 255, 0.2)',
  'rgba(255, 69, 0, 0.2)',
  'rgba(128, 128, 128, 0.2)',
  'rgba(255, 20, 147, 0.2)',
  'rgba(0, 255, 127, 0.2)',
  'rgba(255, 215, 0, 0.2)',
  'rgba(0, 191, 255, 0.2)',
  'rgba(255, 99, 71, 0.2)',
];

export function zoneColour(name: string): string {
  const n = Number.parseInt(name.replace(/^SpeedZone/, ''), 10);
  const index = ((Number.isFinite(n) ? n : 1) - 1) % ZONE_COLOURS.length;
  return ZONE_COLOURS[(index + ZONE_COLOURS.length) % ZONE_COLOURS.length];
}

/** The same colour at full opacity, for the zone's label. */
export const opaque = (rgba: string) => rgba.replace(/,\s*[\d.]+\)$/, ', 1)');

export interface SpeedZone {
  name: string;
  points: Point[];
  colour: string;
  label?: string;
}

/** The regions named "SpeedZone<n>" with at least three points, with their speed range. */
export function speedZones(profile: EnvelopeProfile | null): SpeedZone[] {
  if (!profile) return [];
  return Object.entries(profile.regions)
    .filter(([name, pts]) => name.startsWith('SpeedZone') && pts.length >= 3)
    .map(([name, pts]) => {
      const limit = profile.speedLimits[name];
      return {
        name,
        points: pts,
        colour: zoneColour(name),
        label: limit ? `${limit.min}-${limit.max}` : undefined,
      };
    });
}

export type SizeClass = 'small' | 'medium' | 'large';

export const SIZE_STYLES: Record<
  SizeClass,
  {
    padding: [number, number, number, number];
    axisFont: string;
    zoneFont: number;
    readoutFont: number;
    trailWidth: number;
    pointRadius: number;
  }
> = {
  small: {
    padding: [15, 20, 35, 0],
    axisFont: '10px sans-serif',
    zoneFont: 10,
    readoutFont: 11,
    trailWidth: 2.5,
    pointRadius: 8,
  },
  medium: {
    padding: [20, 30, 50, 0],
    axisFont: '12px sans-serif',
    zoneFont: 11,
    readoutFont: 13,
    trailWidth: 3,
    pointRadius: 9,
  },
  large: {
    padding: [30, 40, 90, 0],
    axisFont: '14px sans-serif',
    zoneFont: 13,
    readoutFont: 16,
    trailWidth: 4,
    pointRadius: 11,
  },
};

export const sizeClassFor = (height: number): SizeClass =>
  height < 350 ? 'small' : height < 500 ? 'medium' : 'large';

export interface LabelBox {
  x: number;
  y: number;
  w: number;
  h: number;
}

/** Overlapping boxes pushed apart once per pair, along the axis of smaller overlap. */
export function pushApart(boxes: LabelBox[]): LabelBox[] {
  const out = boxes.map((b) => ({ ...b }));
  for (let i = 0; i < out.length; i++) {
    for (let j = i + 1; j < out.length; j++) {
      const a = out[i];
      const b = out[j];
      const ox = Math.min(a.x + a.w, b.x + b.w) - Math.max(a.x, b.x);
      const oy = Math.min(a.y + a.h, b.y + b.h) - Math.max(a.y, b.y);
      if (ox <= 0 || oy <= 0) continue;
      if (ox < oy) {
        const shift = ox / 2 + 2;
        const dir = a.x <= b.x ? 1 : -1;
        a.x -= shift * dir;
        b.x += shift * dir;
      } else {
        const shift = oy / 2 + 2;
        const dir = a.y <= b.y ? 1 : -1;
        a.y -= shift * dir;
        b.y += shift * dir;
      }
    }
  }
  return out;
}

export interface TrailPoint {
  x: number;
  y: number;
  timestamp: number;
  opacity: number;
}

export const TRAIL_MAX_POINTS = 900;
export const TRAIL_KEEP_MS = 15 * 60_000;
export const TRAIL_FADE_FROM_MS = 12 * 60_000;
export const TRAIL_PRUNE_MS = 500;

/** Drops points older than 15 min, fades those between 12 and 15 min, keeps the newest 900. */
export function pruneTrail(trail: readonly TrailPoint[], now: number): TrailPoint[] {
  const kept = trail
    .filter((p) => now - p.timestamp <= TRAIL_KEEP_MS)
    .map((p) => {
      const age = now - p.timestamp;
      const opacity =
        age < TRAIL_FADE_FROM_MS ? 1 : 1 - (age - TRAIL_FADE_FROM_MS) / (TRAIL_KEEP_MS - TRAIL_FADE_FROM_MS);
      return opacity === p.opacity ? p : { ...p, opacity };
    });
  return kept.length > TRAIL_MAX_POINTS ? kept.slice(kept.length - TRAIL_MAX_POINTS) : kept;
}

/** The current point held within the axes; whether it had to be held. */
export function placePoint(x: number, y: number, r: AxisRanges) {
  const cx = Math.min(Math.max(x, r.xMin), r.xMax);
  const cy = Math.min(Math.max(y, r.yMin), r.yMax);
  return { x: cx, y: cy, offScale: cx !== x || cy !== y };
}

/** The stored form of a profile that a pop-out receives. */
export function handOverData(profile: EnvelopeProfile) {
  return {
    envelope: profile.raw.envelope,
    envelopeRegions: profile.raw.envelopeRegions,
    speedLimits: profile.raw.speedLimits,
    name: profile.name,
  };
}
