import { fileNameOf } from './export-rules';
import { errorText, type CsvFileResult, type TrendCommands } from './trend-commands';

// The CSV import of the import dialog: names already imported (or chosen twice) are
// skipped, the rest goes in one batch call; a back end without the batch command gets
// the files one by one.

export interface CsvOutcome {
  filename: string;
  success: boolean;
  skipped: boolean;
  error?: string;
  /** Records the import left out for an unreadable timestamp, and the line of the first. */
  skippedRows?: number;
  firstSkippedLine?: number;
}

/** What an answer says of the records it left out. */
const skippedOf = (r: CsvFileResult | undefined) =>
  r?.skipped_rows ? { skippedRows: r.skipped_rows, firstSkippedLine: r.first_skipped_line ?? undefined } : {};

export async function importCsvPaths(
  commands: TrendCommands,
  paths: readonly string[],
  imported: readonly string[],
  cancelled: () => boolean,
): Promise<CsvOutcome[]> {
  const seen = new Set(imported);
  const outcomes: CsvOutcome[] = [];
  const send: { path: string; filename: string }[] = [];
  for (const path of paths) {
    const filename = fileNameOf(path);
    if (seen.has(filename)) {
      outcomes.push({ filename, success: false, skipped: true, error: 'Already imported' });
      continue;
    }
    seen.add(filename);
    send.push({ path, filename });
  }
  if (send.length === 0) return outcomes;
  try {
    const results = await commands.importCsvFiles(send.map((s) => s.path));
    send.forEach((s, n) => {
      const r: CsvFileResult | undefined = Array.isArray(results) ? results[n] : undefined;
      outcomes.push({
        filename: s.filename,
        success: !!r?.success,
        skipped: false,
        error: r?.error ?? undefined,
        ...skippedOf(r),
      });
    });
  } catch (error) {
    const text = errorText(error);
    if (!text.includes('import_csv_files') && !text.includes('not found')) {
      send.forEach((s) =>
        outcomes.push({ filename: s.filename, success: false, skipped: false, error: text }),
      );
      return outcomes;
    }
    for (const s of send) {
      if (cancelled()) break;
      try {
        const r = await commands.importCsvFile(s.path);
        outcomes.push({
          filename: s.filename,
          success: !!r?.success,
          skipped: false,
          error: r?.error ?? undefined,
          ...skippedOf(r),
        });
      } catch (one) {
        outcomes.push({ filename: s.filename, success: false, skipped: false, error: errorText(one) });
      }
    }
  }
  return outcomes;
}

/** The records the imports left out, said after the toast: how many, and where the first was. */
function skippedRowsText(outcomes: readonly CsvOutcome[], several: boolean): string {
  const skipping = outcomes.filter((o) => o.success && o.skippedRows);
  const count = skipping.reduce((sum, o) => sum + (o.skippedRows ?? 0), 0);
  if (count === 0) return '';
  const first = skipping[0];
  const line = `line ${first.firstSkippedLine}${several ? ` of ${first.filename}` : ''}`;
  const where = first.firstSkippedLine ? (count === 1 ? ` (${line})` : ` (the first on ${line})`) : '';
  return count === 1
    ? `. 1 row was skipped: its timestamp could not be read${where}.`
    : `. ${count} rows were skipped: their timestamps could not be read${where}.`;
}

/** The toast of a CSV import, and whether it is an error. */
export function csvImportMessage(outcomes: readonly CsvOutcome[]): { text: string; error: boolean } {
  const ok = outcomes.filter((o) => o.success).length;
  const failed = outcomes.length - ok;
  const skipped = skippedRowsText(outcomes, outcomes.length > 1);
  if (outcomes.length === 1) {
    const [one] = outcomes;
    return one.success
      ? { text: `Imported ${one.filename}${skipped}`, error: false }
      : { text: `Couldn't import ${one.filename}. Check that it's a Corvane trend CSV.`, error: true };
  }
  if (ok === outcomes.length) return { text: `Imported ${ok} files${skipped}`, error: false };
  if (ok === 0)
    return {
      text: "Couldn't import the selected files. Check that they're Corvane trend CSVs.",
      error: true,
    };
  return {
    text: `Imported ${ok} of ${outcomes.length} files${failed ? ` (${failed} skipped)` : ''}${skipped}`,
    error: false,
  };
}
