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
}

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
        });
      } catch (one) {
        outcomes.push({ filename: s.filename, success: false, skipped: false, error: errorText(one) });
      }
    }
  }
  return outcomes;
}

/** The toast of a CSV import, and whether it is an error. */
export function csvImportMessage(outcomes: readonly CsvOutcome[]): { text: string; error: boolean } {
  const ok = outcomes.filter((o) => o.success).length;
  const failed = outcomes.length - ok;
  if (outcomes.length === 1) {
    const [one] = outcomes;
    return one.success
      ? { text: `Imported ${one.filename}`, error: false }
      : { text: `Couldn't import ${one.filename}. Check that it's a Corvane trend CSV.`, error: true };
  }
  if (ok === outcomes.length) return { text: `Imported ${ok} files`, error: false };
  if (ok === 0)
    return {
      text: "Couldn't import the selected files. Check that they're Corvane trend CSVs.",
      error: true,
    };
  return {
    text: `Imported ${ok} of ${outcomes.length} files${failed ? ` (${failed} skipped)` : ''}`,
    error: false,
  };
}
