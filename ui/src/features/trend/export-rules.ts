import { generalPercent, type ExportProgress } from '../../lib/log-export/export-days';

// The texts and numbers of the trend import and export dialogs: sizes and the progress
// percent shown for a stage. What they share with the log export dialog (days, file
// names, the progress label and general percent) is in lib/log-export.

/** Bytes with base 1024 and two decimals at most: "0 B", "512 B", "1.5 KB". */
export function sizeText(bytes: number): string {
  if (!Number.isFinite(bytes) || bytes <= 0) return '0 B';
  const units = ['B', 'KB', 'MB', 'GB'];
  let value = bytes;
  let unit = 0;
  while (value >= 1024 && unit < units.length - 1) {
    value /= 1024;
    unit++;
  }
  return `${Number(value.toFixed(2))} ${units[unit]}`;
}

/** The last path segment after "/" or "\". */
export const fileNameOf = (path: string) => path.split(/[/\\]/).pop() ?? path;

/** Whether a chosen path names a native package (any case, surrounding blanks ignored). */
export const isNativePackage = (path: string) => path.trim().toLowerCase().endsWith('.corvane');

export type Progress = ExportProgress;

export const START_PROGRESS = (stage: string): Progress => ({ stage, completed: 0, total: 5, percent: 0 });

type Band = [RegExp, number, number];

function banded(p: Progress, bands: readonly Band[]): number {
  const stage = p.stage.toLowerCase();
  const f = Math.min(1, Math.max(0, (Number.isFinite(p.percent) ? p.percent : 0) / 100));
  for (const [re, from, span] of bands) if (re.test(stage)) return Math.round(from + span * f);
  return stage.includes('complete') ? 100 : generalPercent(p);
}

const DEVICE_CSV: readonly Band[] = [
  [/planning|preparing/, 0, 12],
  [/querying|preparing native trends/, 12, 23],
  [/downloading/, 35, 20],
  [/writing/, 55, 40],
  [/finishing/, 95, 4],
];

const FILE_EXPORT: readonly Band[] = [
  [/choose save location/, 0, 5],
  [/planning|preparing/, 5, 10],
  [/querying|preparing native trends/, 15, 20],
  [/writing/, 35, 60],
  [/finishing/, 95, 4],
];

export const deviceCsvPercent = (p: Progress) => banded(p, DEVICE_CSV);
export const fileExportPercent = (p: Progress) => banded(p, FILE_EXPORT);
export const nativeExportPercent = (p: Progress) =>
  Math.round(Math.min(100, Math.max(0, Number.isFinite(p.percent) ? p.percent : 0)));

/** "1,234,567". */
export const thousands = (n: number) => Math.round(n).toLocaleString('en-US');
