import { BOARD_TABLE, CIRCUIT_LETTERS, boardLoopCount, type BoardType } from '../boards/board-table';

// The unit's boards and circuits as the configuration pages see them: which boards are
// present, which pins carry which function, and the refrigeration circuits lettered A, B,
// C... over the cooling boards' compressor ports.

export type TopicValues = Readonly<Record<string, unknown>>;

export const boardCountTopic = (type: string) => `cfg/i/gc/boardCount/${type}`;
export const boardTopic = (type: string, board: number, rest: string) =>
  `cfg/i/gc/boards/${type}/${board}/${rest}`;
export const uuidTopic = (type: string, board: number) => boardTopic(type, board, 'uuid');
export const pinSelectionTopic = (type: string, board: number, pinType: string, pin: number) =>
  boardTopic(type, board, `${pinType}/${pin}/selection`);

const text = (value: unknown) => (value === undefined || value === null ? '' : String(value));

/** A board is present when its serial is set and is not "none" or "null". */
export const isBoardPresent = (values: TopicValues, type: string, board: number) => {
  const uuid = text(values[uuidTopic(type, board)]).trim();
  return uuid !== '' && uuid !== 'none' && uuid !== 'null';
};

export const range = (from: number, to: number) =>
  Array.from({ length: Math.max(0, to - from + 1) }, (_, i) => from + i);

/**
 * The boards a loop visits: 1 to the configured count, never past the table's maximum;
 * before the count is known, every board the table allows.
 */
export function countedBoards(values: TopicValues, type: BoardType): number[] {
  const count = values[boardCountTopic(type)];
  const n = count === undefined ? BOARD_TABLE[type].maxBoards : boardLoopCount(type, count);
  return range(1, n);
}

export const pinCount = (type: BoardType, pinType: string) =>
  (BOARD_TABLE[type].pins as Readonly<Record<string, number>>)[pinType] ?? 0;

/** Topics a circuit computation reads. */
export function circuitTopics(): string[] {
  const topics = [boardCountTopic('cooling')];
  for (const board of range(1, BOARD_TABLE.cooling.maxBoards)) {
    topics.push(uuidTopic('cooling', board));
    for (const port of range(1, BOARD_TABLE.cooling.maxRef)) {
      topics.push(pinSelectionTopic('cooling', board, 'VFD', port));
    }
  }
  return topics;
}

export interface CompressorPort {
  board: number;
  port: number;
  kind: 'compressor' | 'tandem';
}

/** The compressor ports of the present cooling boards, in circuit order. */
export function compressorPorts(values: TopicValues): CompressorPort[] {
  const ports: CompressorPort[] = [];
  for (const board of countedBoards(values, 'cooling')) {
    if (!isBoardPresent(values, 'cooling', board)) continue;
    for (const port of range(1, BOARD_TABLE.cooling.maxRef)) {
      const kind = text(values[pinSelectionTopic('cooling', board, 'VFD', port)]);
      if (kind === 'compressor' || kind === 'tandem') ports.push({ board, port, kind });
    }
  }
  return ports;
}

export interface Circuit extends CompressorPort {
  letter: string;
}

export const circuits = (values: TopicValues): Circuit[] =>
  compressorPorts(values)
    .slice(0, CIRCUIT_LETTERS.length)
    .map((port, i) => ({ ...port, letter: CIRCUIT_LETTERS[i] }));

/** Whether a pin of the counted boards of these types holds one of the functions. */
export function somePinSelected(
  values: TopicValues,
  types: readonly BoardType[],
  pinType: string,
  functions: readonly string[],
): boolean {
  return types.some((type) =>
    countedBoards(values, type).some((board) =>
      range(1, pinCount(type, pinType)).some((pin) =>
        functions.includes(text(values[pinSelectionTopic(type, board, pinType, pin)])),
      ),
    ),
  );
}

/** Every pin selection topic of these types, over all boards the table allows. */
export function pinSelectionTopics(types: readonly BoardType[], pinType: string): string[] {
  return types.flatMap((type) => [
    boardCountTopic(type),
    ...range(1, BOARD_TABLE[type].maxBoards).flatMap((board) =>
      range(1, pinCount(type, pinType)).map((pin) => pinSelectionTopic(type, board, pinType, pin)),
    ),
  ]);
}
