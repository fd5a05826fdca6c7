import { KX5RN_BOARD } from '../boards/board-table';
import { isErrorValue } from './dashboard-values';
import { POINT_STATUS_CODES } from './status-codes';

// The points of a unit's I/O boards: the layout the unit publishes for all its boards,
// the fixed KX-5RN board, and how one point's status, voltage and measured value read.

export const FULL_POINT_INFO_TOPIC = 'Corvane/ioBoard/fullPointInfo';
export const KX5RN_EXISTS_TOPIC = 'cfg/i/gc/KX5RN/exists';

export interface BoardPoint {
  type?: string;
  name?: string;
  statusTopic?: string;
  valueTopic?: string;
  voltageTopic?: string;
  iStatusTopic?: string;
  isVoltage?: boolean;
}

/** Pin id -> the points on that pin, in the unit's order. */
export type BoardConfig = Record<string, BoardPoint[]>;
/** Board type -> board number (text) -> pins. */
export type BoardPointInfo = Record<string, Record<string, BoardConfig>>;

const isObject = (v: unknown): v is Record<string, unknown> =>
  typeof v === 'object' && v !== null && !Array.isArray(v);

/** The published layout; none for text that is not a JSON object. */
export function parseBoardPointInfo(text: string | undefined): BoardPointInfo | null {
  if (text === undefined || text.trim() === '') return null;
  try {
    const parsed: unknown = JSON.parse(text);
    return isObject(parsed) ? (parsed as BoardPointInfo) : null;
  } catch (error) {
    console.error('[useIOBoardData] Failed to parse IO board config:', error);
    return null;
  }
}

const binary = (pin: string, name: string, topic: string): [string, BoardPoint[]] => [
  pin,
  [{ type: 'binary', name, statusTopic: `sts/i/ebus/5rn/${topic}` }],
];
const volts = (pin: string, name: string, topic: string): [string, BoardPoint[]] => [
  pin,
  [{ type: 'singleValue', name, valueTopic: `sts/i/ebus/5rn/${topic}`, isVoltage: true }],
];

export const KX5RN_POINTS: BoardConfig = Object.fromEntries([
  ['DDC', [{ type: 'binary', name: 'DDC', statusTopic: 'cfg/i/ebus/5rn/ddc' }]],
  binary('G', 'OCC - G', 'occ'),
  binary('Y', 'COOLING - Y', 'cooling'),
  binary('W', 'HEATING - W', 'heating'),
  binary('DH', 'DEHUM - DH', 'dehum'),
  binary('O', 'DISABLE HW - O', 'disableHW'),
  binary('E', 'SPARE - E', 'emergencyHeat'),
  volts('SAT', 'SAT RESET', 'satReset'),
  volts('SAF', 'SAF SPEED', 'safSpeed'),
  volts('RAF', 'RAF SPEED', 'rafSpeed'),
  volts('ECON', 'ECON POS', 'econPos'),
]);

const pointList = (v: unknown): BoardPoint[] =>
  Array.isArray(v) ? v.filter((p): p is BoardPoint => isObject(p)) : [];

/** The pins of one board: the fixed list for the KX-5RN, else what the unit published. */
export function boardConfigFor(
  info: BoardPointInfo | null,
  boardType: string,
  boardNumber: string,
): BoardConfig {
  if (boardType === KX5RN_BOARD.type) return KX5RN_POINTS;
  const board = info?.[boardType]?.[String(boardNumber)];
  if (!isObject(board)) return {};
  return Object.fromEntries(Object.entries(board).map(([pin, list]) => [pin, pointList(list)]));
}

const TOPIC_KEYS = ['statusTopic', 'valueTopic', 'voltageTopic', 'iStatusTopic'] as const;

/** Every topic the board's points read, in pin order, each once. */
export function boardTopics(config: BoardConfig): string[] {
  const topics = new Set<string>();
  for (const points of Object.values(config)) {
    for (const point of pointList(points)) {
      for (const key of TOPIC_KEYS) {
        const topic = point[key];
        if (typeof topic === 'string' && topic !== '') topics.add(topic);
      }
    }
  }
  return [...topics];
}

export const boardTitle = (boardType: string, boardNumber: string) =>
  boardType === KX5RN_BOARD.type
    ? 'KX-5RN BOARD'
    : `${boardType.charAt(0).toUpperCase()}${boardType.slice(1)} Board ${boardNumber}`;

/** Reads a field ("value", "sc", "vMeasured") of a topic; absent when blank. */
export type FieldReader = (topic: string, field: string) => string | undefined;

const blankToAbsent = (v: string | undefined) => (v === undefined || v.trim() === '' ? undefined : v);

/** Fields from the topic cache: the display value, or "<topic>:<field>". */
export function cacheReader(fields: Readonly<Record<string, string>>): FieldReader {
  return (topic, field) => blankToAbsent(field === 'value' ? fields[topic] : fields[`${topic}:${field}`]);
}

/** Fields from the raw payloads a pop-out was handed: status payloads are JSON objects. */
export function payloadReader(values: Readonly<Record<string, string | undefined>>): FieldReader {
  return (topic, field) => {
    const text = values[topic];
    if (text === undefined) return undefined;
    if (!topic.startsWith('sts/i/') && !topic.startsWith('ctrl/i/')) {
      return field === 'value' ? blankToAbsent(text) : undefined;
    }
    try {
      const parsed: unknown = JSON.parse(text);
      if (!isObject(parsed)) return field === 'value' ? blankToAbsent(String(parsed)) : undefined;
      const v = parsed[field];
      if (v === undefined || v === null) return undefined;
      return blankToAbsent(typeof v === 'string' ? v : JSON.stringify(v));
    } catch {
      return field === 'value' ? blankToAbsent(text) : undefined;
    }
  };
}

export interface PointStatus {
  status: 'On' | 'Off' | 'Error' | '--';
  tooltip?: string;
}

const numeric = (v: string | undefined) => {
  if (v === undefined) return null;
  const n = Number(v);
  return Number.isFinite(n) ? n : null;
};
const onOff = (n: number | null): PointStatus => ({ status: n === null ? '--' : n > 0 ? 'On' : 'Off' });

const statusMeaning = (code: string) => POINT_STATUS_CODES.find(([c]) => c === code)?.[2] ?? 'Unknown error';

/** Without a reader (no unit) every field reads as absent. */
export function pointStatus(point: BoardPoint, read: FieldReader | null): PointStatus {
  const first = point.statusTopic || point.valueTopic || point.iStatusTopic;
  if (!read || !first) return { status: '--' };
  const sc = read(first, 'sc');
  if (sc !== undefined && sc !== '0') return { status: 'Error', tooltip: statusMeaning(sc) };
  if (point.type === 'binary' && point.statusTopic) {
    const v = read(point.statusTopic, 'value');
    return { status: v === 'true' ? 'On' : v === 'false' ? 'Off' : '--' };
  }
  if (point.type === 'analog' && point.voltageTopic) return onOff(numeric(read(point.voltageTopic, 'value')));
  if (point.type === 'singleValue' && point.valueTopic)
    return onOff(numeric(read(point.valueTopic, 'value')));
  if (point.iStatusTopic) {
    const v = read(point.iStatusTopic, 'value');
    if (v === 'true') return { status: 'On' };
    if (v === 'false') return { status: 'Off' };
    const measured = numeric(read(point.iStatusTopic, 'vMeasured'));
    return onOff(measured ?? numeric(v));
  }
  return { status: '--' };
}

function twoDecimals(v: string, suffix: string): string {
  if (isErrorValue(v)) return 'Error';
  const n = numeric(v);
  return n === null ? v : `${n.toFixed(2)}${suffix}`;
}

export function pointVoltage(point: BoardPoint, read: FieldReader | null): string {
  if (!read || point.type === 'binary') return '--';
  let v: string | undefined;
  if (point.type === 'analog' && point.voltageTopic) v = read(point.voltageTopic, 'value');
  else if (point.type === 'singleValue' && point.isVoltage && point.valueTopic)
    v = read(point.valueTopic, 'value');
  else if (point.iStatusTopic) v = read(point.iStatusTopic, 'vMeasured');
  return v !== undefined && numeric(v) !== null ? twoDecimals(v, ' V') : '--';
}

const measurable = (v: string | undefined): v is string =>
  v !== undefined && v !== '--' && v !== 'true' && v !== 'false';

export function pointMeasure(point: BoardPoint, read: FieldReader | null): string {
  if (!read || point.type === 'binary') return '--';
  const ownValue =
    point.valueTopic && (point.type === 'analog' || (point.type === 'singleValue' && !point.isVoltage));
  if (ownValue) {
    const v = read(point.valueTopic!, 'value');
    if (v !== undefined && v !== '--') return twoDecimals(v, '');
  }
  if (point.iStatusTopic) {
    const v = read(point.iStatusTopic, 'value');
    if (measurable(v)) return twoDecimals(v, '');
  }
  return '--';
}
