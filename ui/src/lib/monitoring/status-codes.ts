import { isHealthyStatus, normalizeStatusCode } from '../samples';

// The point status codes a unit sends beside a value, with the short label a graph
// shows and the meaning the status key explains. 0, 1 and 2 leave the value usable.

export interface StatusCodeInfo {
  code: string;
  known: boolean;
  short: string;
  meaning: string;
}

export const POINT_STATUS_CODES: readonly (readonly [string, string, string])[] = [
  ['0', 'Good', 'Good'],
  ['1', 'No FB', 'No Feedback'],
  ['2', 'Valve Moving', 'Gas Valve is currently moving, waiting for move to complete'],
  ['-1', 'No Sensor', 'Missing Sensor'],
  ['-2', 'Short', 'Shorted'],
  ['-3', 'Open I/O', 'Open I/O'],
  ['-4', 'Overload', 'Overloaded'],
  ['-5', 'No Cal', 'Feedback Fail - No Calibration'],
  ['-6', 'Out Range', 'Sensor Reading out of Range'],
  ['-7', 'Inv. Conv', 'Invalid Conversion Type'],
  ['-10', 'Bad Coil', 'Bad Contactor Coil'],
  ['-11', 'Contactor', 'Contactor opened after initial closing'],
  ['-12', 'No Start', 'Fail to Start - No current draw detected after contactor turns on'],
  ['-13', 'Bad Coil', 'Bad Coil - Short/Excessive current draw after contactor turns on'],
  ['-14', 'E-Fuse BF', 'E-Fuse Bank Fault'],
  ['-15', 'E-Fuse OL', 'E-Fuse Overload'],
  ['-16', 'Poll Fail', 'Poll to read data has failed'],
  ['-17', 'Alive Timer', 'Alive Timer stopped increasing'],
];

const BY_CODE = new Map(POINT_STATUS_CODES.map(([code, short, meaning]) => [code, { short, meaning }]));

export { isHealthyStatus, normalizeStatusCode };

/** What a status code means; a code outside the table keeps its own text. */
export function lookupStatusCode(code: unknown): StatusCodeInfo {
  const text = normalizeStatusCode(code) ?? 'unknown';
  const entry = BY_CODE.get(text);
  if (entry) return { code: text, known: true, ...entry };
  return { code: text, known: false, short: `Status ${text}`, meaning: `Unknown status code ${text}` };
}

export const isKnownStatusCode = (code: string) => BY_CODE.has(code);
