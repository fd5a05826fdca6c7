// The I/O boards a unit can carry and the refrigeration circuits they give: one table for
// every page that loops over boards, pins or circuits (the I/O board widgets, the table
// widgets and the configuration pages).
//
// Board maxima: the most boards of a kind a unit can carry, decided here once for every
// loop, page, count choice and count label: power-comm 6, cooling 4, outdoor air 4, the
// others 2. They are the larger of the counts the unit family is described with, because
// those are the ones the rest of the configuration relies on: the circuit letters A to H
// need four cooling boards of two refrigeration ports each, and the EXV choices look at
// six power-comm boards. A smaller table would hide boards a unit reports, since every
// loop stops at the maximum; a larger one only offers a choice a unit may not take. The
// monitoring views show the first six circuits; a unit with more says so in their own
// words ("Monitoring supports circuits A-F").

export interface BoardSpec {
  /** Most boards of the type a unit can configure. */
  maxBoards: number;
  /** Name shown in the configuration pages. */
  displayName: string;
  /** Pins per pin type. */
  pins: Readonly<Record<string, number>>;
  /** Refrigeration ports (cooling boards only). */
  maxRef?: number;
}

export const BOARD_TABLE = {
  powerComm: { maxBoards: 6, displayName: 'Power-Comm', pins: { BIN: 4, EXVComm: 6 } },
  airHandler: {
    maxBoards: 2,
    displayName: 'Air Handler',
    pins: {
      A2L: 3,
      VFD: 6,
      DAMPER: 1,
      STATIC: 1,
      THERM: 2,
      AIN: 1,
      AOUT: 2,
      BIN: 8,
      MOUT: 8,
      ReheatValve: 1,
    },
  },
  cooling: {
    maxBoards: 4,
    maxRef: 2,
    displayName: 'Cooling',
    pins: {
      VFD: 3,
      MOUT: 6,
      RFG1: 2,
      RFG2: 2,
      ReheatValve: 1,
      A2L: 1,
      AIN: 2,
      BIN: 2,
      SCSH: 2,
      THERM: 1,
    },
  },
  heating: { maxBoards: 2, displayName: 'Heating', pins: { ModGasValve: 2, BIN: 5, MOUT: 8 } },
  heatWheel: {
    maxBoards: 2,
    displayName: 'ERV',
    pins: { THERM: 6, BIN: 2, DAMPER: 2, VFD: 1, MOUT: 2 },
  },
  preheat: { maxBoards: 2, displayName: 'preheat', pins: { THERM: 8, MOUT: 12 } },
  outsideAir: {
    maxBoards: 4,
    displayName: 'OA',
    pins: { DAMPER: 3, BIN: 4, AIN: 2, THRM: 2, AOUT: 3 },
  },
} as const satisfies Record<string, BoardSpec>;

export type BoardType = keyof typeof BOARD_TABLE;

export const isBoardType = (text: unknown): text is BoardType =>
  typeof text === 'string' && Object.prototype.hasOwnProperty.call(BOARD_TABLE, text);

/** The boards whose points a unit publishes for the I/O board widgets, in display order. */
export const IO_BOARD_TYPES = [
  'powerComm',
  'airHandler',
  'cooling',
  'heating',
  'outsideAir',
  'preheat',
] as const satisfies readonly BoardType[];

/** The KX-5RN board, whose points are fixed rather than published. */
export const KX5RN_BOARD = { type: 'kx5rn', number: '1' } as const;

/**
 * How many boards of a type a loop visits: the unit's configured count (a number or its
 * text), never more than the table allows, none for a count that is not a number.
 */
export function boardLoopCount(type: BoardType, count: unknown): number {
  const n = typeof count === 'number' ? count : Number.parseInt(String(count ?? ''), 10);
  if (!Number.isFinite(n) || n <= 0) return 0;
  return Math.min(Math.floor(n), BOARD_TABLE[type].maxBoards);
}

const LETTERS = 'ABCDEFGHIJKLMNOPQRSTUVWXYZ';

/** Every circuit letter a unit can have: one per refrigeration port of the cooling boards. */
export const CIRCUIT_LETTERS: readonly string[] = [
  ...LETTERS.slice(0, BOARD_TABLE.cooling.maxBoards * BOARD_TABLE.cooling.maxRef),
];

/** The circuits the monitoring views show. */
export const MONITORED_CIRCUITS = ['A', 'B', 'C', 'D', 'E', 'F'] as const;
export type MonitoredCircuit = (typeof MONITORED_CIRCUITS)[number];

export const isMonitoredCircuit = (text: unknown): text is MonitoredCircuit =>
  typeof text === 'string' && (MONITORED_CIRCUITS as readonly string[]).includes(text);
