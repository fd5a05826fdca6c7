import { maskErrorNumbers } from '../dashboard-values';

// What a table widget shows: parameters down, stages (or drives, or compressors) across.
// Each builder reads the unit's values (topic -> text) and returns the whole model.

export type Values = Readonly<Record<string, string | undefined>>;

export interface TableCell {
  text: string;
  badges?: string[];
  bold?: boolean;
  mark?: 'ok' | 'warn';
}

export interface TableModel {
  /** False: the table is not configured on this unit and `emptyMessage` is shown. */
  showTable: boolean;
  emptyMessage?: string;
  warningMessage?: string;
  parameters: string[];
  stageNames: string[];
  /** Per parameter, one cell per column. */
  cells: TableCell[][];
}

export const notShown = (emptyMessage: string): TableModel => ({
  showTable: false,
  emptyMessage,
  parameters: [],
  stageNames: [],
  cells: [],
});

export const cell = (text: string, extra: Omit<TableCell, 'text'> = {}): TableCell => ({ text, ...extra });

const MARKS = { ok: '✓', warn: '⚠' } as const;

/** A cell as text: its mark, its text and its badges. */
export function cellText(c: TableCell): string {
  return [c.mark ? MARKS[c.mark] : '', c.text, ...(c.badges ?? [])].filter(Boolean).join(' ');
}

export type ShownCell =
  | { kind: 'split'; left: string; right: string }
  | { kind: 'text'; text: string }
  | { kind: 'cell'; cell: TableCell };

/**
 * How a cell is shown: an implausible number in it reads "Error"; a text with "|" is shown
 * as its two sides; otherwise the cell as built.
 */
export function shownCell(c: TableCell): ShownCell {
  const text = cellText(c);
  const masked = maskErrorNumbers(text);
  const bar = masked.indexOf('|');
  if (bar >= 0)
    return { kind: 'split', left: masked.slice(0, bar).trim(), right: masked.slice(bar + 1).trim() };
  return masked !== text ? { kind: 'text', text: masked } : { kind: 'cell', cell: c };
}

/** A JSON text (or a parsed value) as an object; none when it is not one. */
export function readJsonObject(value: unknown): Record<string, unknown> | null {
  let parsed = value;
  if (typeof value === 'string') {
    try {
      parsed = JSON.parse(value);
    } catch {
      return null;
    }
  }
  return typeof parsed === 'object' && parsed !== null && !Array.isArray(parsed)
    ? (parsed as Record<string, unknown>)
    : null;
}

/** A value as text, "--" when absent or blank. */
export const orDashes = (value: unknown) =>
  value === undefined || value === null || String(value).trim() === '' ? '--' : String(value);

export const COLUMN_WIDTH_PX = 150;
export const PARAMETER_WIDTH_PX = 190;

/** Columns that fit a width; all while the width is unknown. */
export function columnsPerPage(width: number | null, total: number): number {
  if (width === null) return Math.max(total, 1);
  return Math.max(1, Math.floor((width - PARAMETER_WIDTH_PX) / COLUMN_WIDTH_PX));
}

export function tableSizeClass(width: number | null): string {
  if (width === null) return 'table-size-medium';
  if (width < 700) return 'table-size-small';
  return width < 1100 ? 'table-size-medium' : 'table-size-large';
}

/** "<first>-<last> / <total>", or "<first> / <total>" for a page of one column. */
export function pagerText(page: number, perPage: number, total: number): string {
  const first = page * perPage + 1;
  const last = Math.min(total, first + perPage - 1);
  return first === last ? `${first} / ${total}` : `${first}-${last} / ${total}`;
}
