import {
  hasNonPreheatHeat,
  modeIcon,
  occupancy,
  pointTopic,
  truthy,
  type ModeIcon,
  type Values,
} from './top-card';

// A unit's card on the group page: which topics it reads, and what it shows of them.

const CARD_POINT_IDS = [
  'main_sequence',
  'use_return_over_space_temp',
  'space_control_mode',
  'unit_mode',
  'space_temp',
  'return_air_temp',
  'supply_air_temp',
  'outdoor_air_temp',
  'occupied_status_string',
  'occupied_status',
  'space_humidity',
  'return_air_humidity',
  'supply_air_humidity',
  'outdoor_air_humidity',
  'current_heating_setpoint',
  'current_cooling_setpoint',
  'heat_suite_heat_sources',
] as const;

type CardPoint = (typeof CARD_POINT_IDS)[number];

export const UNOCC_TEMP_CONTROL_TOPIC = 'cfg/i/unoccTempControlEnable';
const HEAT_SOURCES_FALLBACK = 'sts/i/heatSuite/heatSources';

/** Each card point's topic: its "deviceWidget" entry, else any entry; unknown ids dropped. */
export const CARD_TOPICS: Readonly<Partial<Record<CardPoint, string>>> = Object.fromEntries(
  CARD_POINT_IDS.flatMap((id) => {
    const topic =
      pointTopic(id, 'deviceWidget') ??
      (id === 'heat_suite_heat_sources' ? HEAT_SOURCES_FALLBACK : undefined);
    return topic ? [[id, topic]] : [];
  }),
);

export const CARD_TOPIC_LIST: readonly string[] = [
  ...new Set([...Object.values(CARD_TOPICS), UNOCC_TEMP_CONTROL_TOPIC]),
];

export type AlertLevel = 'fault' | 'alarm' | 'warning' | null;
export const ALERT_TITLES: Record<Exclude<AlertLevel, null>, string> = {
  alarm: 'Alarm',
  fault: 'Fault',
  warning: 'Warning',
};

/** The most severe level among a unit's active alarms. */
export function alertLevel(
  alarms: readonly { level?: unknown; alarmed?: unknown }[] | undefined,
): AlertLevel {
  const levels = (alarms ?? [])
    .filter((a) => a.alarmed !== false)
    .map((a) => String(a.level ?? '').toLowerCase());
  if (levels.some((l) => l.includes('fault'))) return 'fault';
  if (levels.some((l) => l.includes('alarm'))) return 'alarm';
  if (levels.some((l) => l.includes('warning'))) return 'warning';
  return null;
}

export interface CardView {
  caption: string;
  temperature: string | null;
  humidity: string | null;
  precision: boolean;
  occupied: boolean;
  showSetpoints: boolean;
  heating: string | null;
  cooling: string | null;
  hasHeat: boolean;
  pill: { label: string; tooltip: string; className: string };
  mode: string | null;
  modeIcon: ModeIcon;
}

const decimal = (v: string | undefined, digits: number) => {
  if (v === undefined || v.trim() === '') return null;
  const n = Number(v.trim());
  return Number.isFinite(n) ? n.toFixed(digits) : null;
};

const PILL_CLASS: Record<string, string> = {
  Occ: 'occupied',
  Unocc: 'unoccupied',
  'Force-Unocc': 'unoccupied',
  'Force-Occ': 'force',
  'Remote-In': 'remote',
  'Remote-Occ': 'remote',
  KX5RN: 'remote',
};

export function cardView(values: Values): CardView {
  const read = (id: CardPoint) => {
    const topic = CARD_TOPICS[id];
    return topic ? values[topic] : undefined;
  };
  const sequence = read('main_sequence');
  let caption = 'Space Temp';
  let tempId: CardPoint | null = 'space_temp';
  let humidityId: CardPoint = 'space_humidity';
  let precision = false;
  if (sequence === 'SpaceControlDemandSZVAV' && read('use_return_over_space_temp') === 'true') {
    caption = 'Return Air Temp';
    tempId = 'return_air_temp';
    humidityId = 'return_air_humidity';
  } else if (sequence === 'SpaceControlDemandSZVAV') {
    precision = (read('space_control_mode') ?? '').toLowerCase() === 'precision';
  } else if (sequence === 'StandardVAVSequence') {
    caption = 'Supply Air Temp';
    tempId = 'supply_air_temp';
    humidityId = 'supply_air_humidity';
  } else if (sequence === 'OutdoorAirControl') {
    caption = 'Outdoor Air Temp';
    tempId = 'outdoor_air_temp';
    humidityId = 'outdoor_air_humidity';
  } else if (sequence === 'SeqThermostat') {
    caption = 'Supply Temp - KX-5RN';
    tempId = 'supply_air_temp';
    humidityId = 'supply_air_humidity';
  } else {
    tempId = null;
  }
  if (!CARD_TOPICS[humidityId]) humidityId = 'space_humidity';

  const statusText = read('occupied_status_string');
  const occupied =
    statusText !== undefined
      ? statusText !== 'Unoccupied' && statusText !== 'Force Unoccupied'
      : truthy(read('occupied_status'));
  const anyValue = Object.values(CARD_TOPICS).some((t) => values[t] !== undefined);
  const occ = anyValue
    ? occupancy(statusText, read('occupied_status'))
    : { label: 'Unocc', tooltip: 'Unoccupied', occupied: false };
  const mode = read('unit_mode');
  return {
    caption,
    temperature: tempId ? decimal(read(tempId), 1) : null,
    humidity: decimal(read(humidityId), 1),
    precision,
    occupied,
    showSetpoints: occupied || truthy(values[UNOCC_TEMP_CONTROL_TOPIC]),
    heating: decimal(read('current_heating_setpoint'), 0),
    cooling: decimal(read('current_cooling_setpoint'), 0),
    hasHeat: hasNonPreheatHeat(read('heat_suite_heat_sources')),
    pill: {
      label: occ.label,
      tooltip: occ.tooltip,
      className: `device-status-pill ${PILL_CLASS[occ.label] ?? 'unoccupied'}`,
    },
    mode: mode && mode.trim() !== '' ? mode.charAt(0).toUpperCase() + mode.slice(1) : null,
    modeIcon: modeIcon(mode),
  };
}

/** The unit's address as the card shows it. */
export const cardAddress = (address: string, directAddress: string) =>
  address.trim() === directAddress ? 'USB Connected' : address;

/**
 * The units reached through the USB link under another entry: those whose "Corvane/IP"
 * value names the MAC address stored for the link's unit.
 */
export function otgMarkedUnits(
  storedMac: string | null,
  ipValues: ReadonlyMap<string, string | undefined>,
): Set<string> {
  const marked = new Set<string>();
  if (!storedMac) return marked;
  for (const [id, text] of ipValues) {
    try {
      const mac = (JSON.parse(text ?? '') as { mac?: unknown })?.mac;
      if (typeof mac === 'string' && mac === storedMac) marked.add(id);
    } catch {
      // Not JSON: not the link's unit.
    }
  }
  return marked;
}
