import { MONITORING_POINTS, type MonitoringPoint } from '../catalogue';

// The rules a unit's summary shares with its card on the group page: occupancy labels,
// the application type that picks the control temperature and setpoints, whether the
// unit heats with anything but preheat, and the supply-air dewpoint reset.

export type Values = Readonly<Record<string, string | undefined>>;

export const HEATING_SETPOINT_TOPIC = 'sts/i/currentControlSetpoint/heating';
export const COOLING_SETPOINT_TOPIC = 'sts/i/currentControlSetpoint/cooling';

const catalogueTopics = new Map<string, string | undefined>();

/** The topic of a catalogue point by id, preferring its entry in a group. */
export function pointTopic(
  id: string,
  group?: string,
  points: readonly MonitoringPoint[] = MONITORING_POINTS,
) {
  const find = () =>
    (group ? points.find((p) => p.id === id && p.groups.includes(group as never)) : undefined)?.topic ??
    points.find((p) => p.id === id)?.topic;
  if (points !== MONITORING_POINTS) return find();
  // The summary reads some twenty points on every batch: the catalogue's answers are kept.
  const key = `${id}\n${group ?? ''}`;
  if (!catalogueTopics.has(key)) catalogueTopics.set(key, find());
  return catalogueTopics.get(key);
}

export const truthy = (v: string | undefined) => v === '1' || v === 'true';

export interface Occupancy {
  label: string;
  tooltip: string;
  occupied: boolean;
}

const OCCUPANCY: Record<string, Occupancy> = {
  Occupied: { label: 'Occ', tooltip: 'Occupied', occupied: true },
  Unoccupied: { label: 'Unocc', tooltip: 'Unoccupied', occupied: false },
  'Force Occupied': { label: 'Force-Occ', tooltip: 'Force Occupied', occupied: true },
  'Force Unoccupied': { label: 'Force-Unocc', tooltip: 'Force Unoccupied', occupied: false },
  'Remote Input Override': { label: 'Remote-In', tooltip: 'Remote Input Override', occupied: true },
  'Override Occupied': { label: 'Remote-Occ', tooltip: 'Override Occupied', occupied: true },
  'KX5RN Occupied': { label: 'KX5RN', tooltip: 'KX5RN Occupied', occupied: true },
};

/** From the status text; any other text falls back to the occupied flag. */
export function occupancy(statusText: string | undefined, occupiedStatus: string | undefined): Occupancy {
  const known = statusText !== undefined ? OCCUPANCY[statusText] : undefined;
  if (known) return known;
  return truthy(occupiedStatus) ? OCCUPANCY.Occupied : OCCUPANCY.Unoccupied;
}

export interface AppType {
  appType: string;
  tempCaption: string;
  /** Point id of the control temperature, or its topic when the catalogue lacks it. */
  tempPoint?: { id: string; topic: string };
  setpointCaption: 'Setpoint' | 'Setpoint(s)';
  /** Both setpoints, or the cooling one alone. */
  both: boolean;
  /** The cooling setpoint alone is always "--". */
  coolingDashes?: boolean;
}

const RETURN = { id: 'return_air_temp', topic: 'sts/i/ra/temp' };
const SPACE = { id: 'space_temp', topic: 'sts/i/space/temp' };
const SUPPLY = { id: 'supply_air_temp', topic: 'sts/i/sa/temp' };
const OUTDOOR = { id: 'outdoor_air_temp', topic: 'sts/i/oa/temp' };

/** The application types by the main sequence (and, for space control, its settings). */
export const APP_TYPE_NAMES = {
  returnAir: 'Return Air Control',
  spacePrecision: 'Space Control - Precision',
  spaceStandard: 'Space Control - Standard',
  vav: 'VAV',
  outdoorAir: 'Outdoor Air Control',
  thermostat: 'Supply Temp - KX-5RN',
} as const;

export function appType(
  mainSequence: string | undefined,
  useReturn: string | undefined,
  mode: string | undefined,
): AppType {
  switch (mainSequence) {
    case 'SpaceControlDemandSZVAV':
      if (useReturn === 'true')
        return {
          appType: APP_TYPE_NAMES.returnAir,
          tempCaption: 'Return Air Temp',
          tempPoint: RETURN,
          setpointCaption: 'Setpoint(s)',
          both: true,
        };
      if ((mode ?? '').toLowerCase() === 'precision')
        return {
          appType: APP_TYPE_NAMES.spacePrecision,
          tempCaption: 'Space Temp',
          tempPoint: SPACE,
          setpointCaption: 'Setpoint',
          both: false,
        };
      return {
        appType: APP_TYPE_NAMES.spaceStandard,
        tempCaption: 'Space Temp',
        tempPoint: SPACE,
        setpointCaption: 'Setpoint(s)',
        both: true,
      };
    case 'StandardVAVSequence':
      return {
        appType: APP_TYPE_NAMES.vav,
        tempCaption: 'Supply Air Temp',
        tempPoint: SUPPLY,
        setpointCaption: 'Setpoint(s)',
        both: false,
        coolingDashes: true,
      };
    case 'OutdoorAirControl':
      return {
        appType: APP_TYPE_NAMES.outdoorAir,
        tempCaption: 'Outdoor Air Temp',
        tempPoint: OUTDOOR,
        setpointCaption: 'Setpoint(s)',
        both: true,
      };
    case 'SeqThermostat':
      return {
        appType: APP_TYPE_NAMES.thermostat,
        tempCaption: 'Supply Temp',
        tempPoint: SUPPLY,
        setpointCaption: 'Setpoint',
        both: false,
        coolingDashes: true,
      };
    default:
      return { appType: '--', tempCaption: 'Temperature', setpointCaption: 'Setpoint(s)', both: true };
  }
}

const PREHEAT = /preheat/i;
const NAME_KEYS = ['name', 'source', 'type', 'id', 'label'] as const;

function entryName(entry: unknown): string | null {
  if (typeof entry === 'string') return entry;
  if (typeof entry !== 'object' || entry === null) return null;
  for (const key of NAME_KEYS) {
    const v = (entry as Record<string, unknown>)[key];
    if (typeof v === 'string' && v.trim() !== '') return v;
  }
  return null;
}

/** Whether the unit heats with something other than preheat. */
export function hasNonPreheatHeat(value: unknown): boolean {
  let parsed = value;
  if (typeof value === 'string') {
    try {
      parsed = JSON.parse(value);
    } catch {
      return false;
    }
  }
  if (typeof parsed === 'object' && parsed !== null && !Array.isArray(parsed) && 'heatSources' in parsed) {
    parsed = (parsed as { heatSources: unknown }).heatSources;
  }
  if (Array.isArray(parsed)) {
    const names = parsed.map(entryName).filter((n): n is string => n !== null);
    if (names.length === 0) return parsed.length > 0;
    return names.some((n) => !PREHEAT.test(n));
  }
  if (typeof parsed === 'object' && parsed !== null) return Object.keys(parsed).some((k) => !PREHEAT.test(k));
  return false;
}

/** Absent or blank "--"; numbers with one decimal; other texts unchanged. */
export function numberDisplay(value: string | undefined): string {
  if (value === undefined || value.trim() === '') return '--';
  const n = Number(value.trim());
  return Number.isFinite(n) ? n.toFixed(1) : value;
}

/** Active stages that are not preheat, and preheat stages, from the active list. */
export function activeStages(value: string | undefined): { heat: number; preheat: number } {
  if (!value) return { heat: 0, preheat: 0 };
  try {
    const list = (JSON.parse(value) as { active?: unknown })?.active;
    if (!Array.isArray(list)) return { heat: 0, preheat: 0 };
    const on = list.filter((e): e is { isOn: true; name?: unknown } => e?.isOn === true);
    const preheat = on.filter((e) => PREHEAT.test(String(e.name ?? ''))).length;
    return { heat: on.length - preheat, preheat };
  } catch {
    return { heat: 0, preheat: 0 };
  }
}

export type ModeIcon = 'cool' | 'heat' | 'vent' | 'dehum' | null;

export function modeIcon(mode: string | undefined): ModeIcon {
  switch ((mode ?? '').toLowerCase()) {
    case 'cool':
    case 'cooling':
      return 'cool';
    case 'heat':
    case 'heating':
      return 'heat';
    case 'vent':
    case 'ventilation':
      return 'vent';
    case 'dehum':
    case 'dehumidification':
      return 'dehum';
    default:
      return null;
  }
}

export interface SetpointView {
  /** Setpoints in the order shown: heating first when both are. */
  shown: { kind: 'heat' | 'cool'; text: string }[];
  /** Whether the unit symbol follows the values. */
  withUnit: boolean;
}

/** Which setpoints the summary shows and how. */
export function setpointView(
  type: AppType,
  values: { heating?: string; cooling?: string; occupied: boolean; unoccControl: boolean; hasHeat: boolean },
): SetpointView {
  const unoccupiedOff = !values.occupied && !values.unoccControl;
  const heating = unoccupiedOff || !values.hasHeat ? '--' : numberDisplay(values.heating);
  const cooling = unoccupiedOff || type.coolingDashes ? '--' : numberDisplay(values.cooling);
  if (type.both && !unoccupiedOff) {
    const shown = values.hasHeat
      ? [
          { kind: 'heat' as const, text: heating },
          { kind: 'cool' as const, text: cooling },
        ]
      : [{ kind: 'cool' as const, text: cooling }];
    return { shown, withUnit: true };
  }
  return { shown: [{ kind: 'cool', text: cooling }], withUnit: false };
}
