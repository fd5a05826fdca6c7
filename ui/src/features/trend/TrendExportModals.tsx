import { useCallback, useEffect, useRef, useState } from 'react';
import { withCause } from '../../lib/failure-cause';
import { useToastContext } from '../../lib/toasts/toast-context';
import { dialog, type FileFilter } from '../../lib/bridge/dialog';
import type { DataPoint } from './data-points';
import { DaysSection } from '../../components/log-export/DaysSection';
import {
  cleanFileName,
  daysPart,
  fullRange,
  progressLabel,
  selectedDays,
} from '../../lib/log-export/export-days';
import { ExportFrame } from '../../components/log-export/ExportFrame';
import { useExportProgress } from '../../lib/log-export/useExportProgress';
import { EMPTY_RANGE, type DayRange } from '../../utils/calendar-days';
import type { SummaryDay, SummaryTopic } from './device-summary';
import { topicName } from './device-summary';
import {
  deviceCsvPercent,
  fileExportPercent,
  nativeExportPercent,
  sizeText,
  START_PROGRESS,
  type Progress,
} from './export-rules';
import { FormatChoice, type TrendFormat } from './FormatChoice';
import { PointsSection } from './PointsSection';
import { errorText, type FileDataSource, type TrendCommands } from './trend-commands';

const EXPORT_FORMATS = [
  ['csv', 'CSV (Trends Only)'],
  ['native', 'Corvane Native Format'],
] as const;

// The export dialogs of the Trend Logs page: a unit's trend data as CSV or as a native
// package ("Export Trend Data"), and the imported local data as a trend CSV or an
// imported package's notification or audit history.

const FILL_HINT =
  'Data is recorded on change. This option fills gaps between changes with the last known value. When disabled, cells are empty unless the value changed at that timestamp.';

const dayCount = (n: number) => `${n} day${n === 1 ? '' : 's'}`;

/** The run of one export: progress, completion, cancellation, and nothing after closing. */
function useExportRun(commands: TrendCommands, percentOf: (p: Progress) => number) {
  const toasts = useToastContext();
  const [progress, setProgress] = useState<Progress | null>(null);
  const [done, setDone] = useState<{ message: string; path: string } | null>(null);
  const closed = useRef(false);
  const running = useRef(false);
  useExportProgress(progress !== null, setProgress);
  useEffect(
    () => () => {
      closed.current = true;
      if (running.current)
        void commands.cancelTrendExport().catch((e) => console.warn('Failed to cancel backend export:', e));
    },
    [commands],
  );
  const start = useCallback(async <T,>(stage: string, work: () => Promise<T>): Promise<T | null> => {
    running.current = true;
    setProgress(START_PROGRESS(stage));
    try {
      const result = await work();
      return closed.current ? null : result;
    } finally {
      running.current = false;
      if (!closed.current) setProgress(null);
    }
  }, []);
  const cancel = () => {
    void commands.cancelTrendExport().catch((e) => console.warn('Failed to cancel backend export:', e));
  };
  /**
   * Asks where to save, then runs `work` on the chosen path with progress. `outcome`
   * words the answer: the completion, or the error text to show. A cancelled export
   * ends quietly; any other failure shows `failText`.
   */
  const exportTo = async <T,>(
    save: { title: string; defaultPath: string; filters: FileFilter[] },
    stage: string,
    work: (outputPath: string) => Promise<T>,
    outcome: (result: T) => { message: string; path: string } | string,
    failText: string,
  ) => {
    let path: string | null;
    try {
      path = await dialog.save(save);
    } catch (error) {
      console.error('[TrendExport] Save dialog failed:', error);
      toasts.showError(withCause("Couldn't open the save dialog. Try again.", error));
      return;
    }
    if (!path) return;
    const outputPath = path;
    try {
      const result = await start(stage, () => work(outputPath));
      if (result === null) return;
      const said = outcome(result);
      if (typeof said === 'string') toasts.showError(said);
      else if (!closed.current) setDone(said);
    } catch (error) {
      if (/cancel/i.test(errorText(error))) return;
      console.error('[TrendExport] Export failed:', error);
      if (!closed.current) toasts.showError(withCause(failText, error));
    }
  };
  return {
    progress: progress && { label: progressLabel(progress.stage), percent: percentOf(progress) },
    done,
    finish: (message: string, path: string) => !closed.current && setDone({ message, path }),
    start,
    exportTo,
    cancel,
    closed,
  };
}

function useReveal(commands: TrendCommands) {
  const toasts = useToastContext();
  return (path: string) =>
    void commands.revealInFileExplorer(path).catch((error) => {
      console.error('[TrendExport] Reveal failed:', error);
      toasts.showError("Couldn't open the export folder.");
    });
}

export interface DeviceTrendExportModalProps {
  commands: TrendCommands;
  deviceId: string;
  ipAddress: string;
  displayName: string;
  allowAudit: boolean;
  onClose: () => void;
}

export function DeviceTrendExportModal(props: DeviceTrendExportModalProps) {
  const { commands, deviceId, ipAddress } = props;
  const toasts = useToastContext();
  const reveal = useReveal(commands);
  const [loading, setLoading] = useState(true);
  const [days, setDays] = useState<SummaryDay[]>([]);
  const [topics, setTopics] = useState<SummaryTopic[]>([]);
  const [range, setRange] = useState<DayRange>(EMPTY_RANGE);
  const [chosen, setChosen] = useState<string[]>([]);
  const [format, setFormat] = useState<TrendFormat>('csv');
  const [fill, setFill] = useState(true);
  const [audit, setAudit] = useState(false);
  const run = useExportRun(commands, (p) =>
    format === 'native' ? nativeExportPercent(p) : deviceCsvPercent(p),
  );

  useEffect(() => {
    let live = true;
    Promise.all([
      commands.getDeviceTrendCatalog(deviceId, ipAddress),
      commands.getDeviceTrendSummary(deviceId, ipAddress),
    ])
      .then(([catalog, summary]) => {
        if (!live) return;
        const list = [...(catalog?.days ?? [])].sort((a, b) => a.date.localeCompare(b.date));
        setDays(list);
        setRange(fullRange(list.map((d) => d.date)));
        setTopics(summary?.topics ?? []);
        setChosen((summary?.topics ?? []).map((t) => String(t.topic_id)));
      })
      .catch((error) => {
        console.error('[DeviceTrendExportModal] Load failed:', error);
        if (live) toasts.showError(withCause("Couldn't load trend data from the device. Try again.", error));
      })
      .finally(() => live && setLoading(false));
    return () => {
      live = false;
    };
  }, [commands, deviceId, ipAddress, toasts]);

  const available = days.map((d) => d.date);
  const selected = selectedDays(available, range);
  const bytes = days.filter((d) => selected.includes(d.date)).reduce((s, d) => s + (d.bytes ?? 0), 0);
  const hasSizes = days.some((d) => typeof d.bytes === 'number');
  const name = cleanFileName(props.displayName || deviceId, 'device');
  const locked = run.progress !== null || run.done !== null;

  const exportCsv = () => {
    if (selected.length === 0) return toasts.showError('Select at least one day to export.');
    if (chosen.length === 0) return toasts.showError('Select at least one data point to export.');
    const picked = days.filter((d) => selected.includes(d.date));
    const startEpochMs = Math.min(...picked.map((d) => d.start_epoch_ms ?? Infinity));
    const endEpochMs = Math.max(...picked.map((d) => d.end_epoch_ms ?? -Infinity));
    void run.exportTo(
      {
        title: 'Export trend data as CSV',
        defaultPath: `${name}_trend_export_${daysPart(selected)}.csv`,
        filters: [{ name: 'CSV', extensions: ['csv'] }],
      },
      'Preparing export',
      (outputPath) =>
        commands.exportDeviceTrendCsv({
          deviceId,
          ipAddress,
          startEpochMs,
          endEpochMs,
          topics: chosen,
          outputPath,
          selectedDates: selected,
          forwardFill: fill,
        }),
      (result) =>
        result.success
          ? {
              message: `Exported ${result.rows_exported} rows x ${result.columns_exported ?? 0} columns successfully.`,
              path: result.output_path,
            }
          : 'No data found for the selected days and data points.',
      "Couldn't export the data. Try again.",
    );
  };

  const exportNative = () =>
    void run.exportTo(
      {
        title: 'Export Corvane Native Format',
        defaultPath: `${name}_corvane_native.corvane`,
        filters: [{ name: 'Corvane Native Format', extensions: ['corvane'] }],
      },
      'Preparing secure package',
      (outputPath) =>
        commands.exportDeviceNativeFormat({
          deviceId,
          ipAddress,
          outputPath,
          includeAuditHistory: props.allowAudit && audit,
        }),
      (result) => ({
        message: `Exported ${sizeText(result.bytes_exported)} in Corvane Native Format (${result.files_exported} files) successfully.`,
        path: result.output_path,
      }),
      "Couldn't export the Corvane Native Format file. Try again.",
    );

  return (
    <ExportFrame
      title="Export Trend Data"
      progress={run.progress}
      done={run.done}
      onCancel={run.cancel}
      onReveal={reveal}
      onClose={props.onClose}
      summary={
        format === 'csv' && selected.length > 0
          ? hasSizes
            ? `${sizeText(bytes)} · ${dayCount(selected.length)}`
            : `${dayCount(selected.length)} selected`
          : undefined
      }
      actions={
        format === 'csv' ? (
          <button
            type="button"
            className="primary"
            disabled={loading || locked || selected.length === 0 || chosen.length === 0}
            onClick={exportCsv}
          >
            Export CSV
          </button>
        ) : (
          <button type="button" className="primary" disabled={locked} onClick={exportNative}>
            Export Native Format
          </button>
        )
      }
    >
      {loading ? (
        <p className="font-14-regular" role="status">
          Loading available days and data points...
        </p>
      ) : (
        <>
          <FormatChoice
            label="Export format"
            name="device-export-format"
            options={EXPORT_FORMATS}
            value={format}
            disabled={locked}
            onChange={(kind) => {
              setFormat(kind);
              if (kind !== 'native') setAudit(false);
            }}
          />
          {format === 'csv' ? (
            <>
              <DaysSection
                available={available}
                range={range}
                onRange={setRange}
                emptyText="No days available from this device."
                disabled={locked}
              />
              <PointsSection
                points={topics.map((t) => ({
                  id: String(t.topic_id),
                  label: t.unit ? `${topicName(t)} (${t.unit})` : topicName(t),
                  search: `${topicName(t)} ${t.category ?? ''}`.toLowerCase(),
                }))}
                chosen={chosen}
                onChosen={setChosen}
                onError={toasts.showError}
              />
              <FillOption fill={fill} setFill={setFill} />
            </>
          ) : (
            <section className="trend-export-section">
              <h3 className="font-14-semibold">Complete Corvane Data Package</h3>
              <p className="font-12-regular">
                Exports all available trend data and notification history{audit ? ', plus audit history' : ''}
                .
              </p>
              {props.allowAudit && (
                <label>
                  <input type="checkbox" checked={audit} onChange={(e) => setAudit(e.target.checked)} />{' '}
                  Include audit history
                </label>
              )}
            </section>
          )}
        </>
      )}
    </ExportFrame>
  );
}

function FillOption({ fill, setFill }: { fill: boolean; setFill: (on: boolean) => void }) {
  return (
    <section className="trend-export-section" aria-label="Options">
      <h3 className="font-14-semibold">Options</h3>
      <label>
        <input type="checkbox" checked={fill} onChange={(e) => setFill(e.target.checked)} /> Fill empty cells
        with previous values
      </label>
      <p className="font-12-regular">{FILL_HINT}</p>
    </section>
  );
}

export type FileExportKind = 'trend' | 'alarm' | 'audit';

export interface FileTrendExportModalProps {
  commands: TrendCommands;
  kind: FileExportKind;
  days: readonly string[];
  points: readonly DataPoint[];
  source: FileDataSource;
  use24h: boolean;
  onClose: () => void;
}

export function FileTrendExportModal(props: FileTrendExportModalProps) {
  return props.kind === 'trend' ? <FileTrendCsvExport {...props} /> : <FileHistoryExport {...props} />;
}

function FileTrendCsvExport({ commands, days, points, onClose }: FileTrendExportModalProps) {
  const toasts = useToastContext();
  const reveal = useReveal(commands);
  const [range, setRange] = useState<DayRange>(() => fullRange(days));
  const [chosen, setChosen] = useState<string[]>(() => points.map((p) => p.name));
  const [fill, setFill] = useState(true);
  const run = useExportRun(commands, fileExportPercent);
  const selected = selectedDays(days, range);
  const locked = run.progress !== null || run.done !== null;

  const exportCsv = () => {
    if (selected.length === 0) return toasts.showError('Select at least one day to export.');
    if (chosen.length === 0) return toasts.showError('Select at least one data point to export.');
    void run.exportTo(
      {
        title: 'Export local trend data as CSV',
        defaultPath: `local_trend_${daysPart(selected)}_export.csv`,
        filters: [{ name: 'CSV', extensions: ['csv'] }],
      },
      'Preparing export',
      (outputPath) =>
        commands.exportFileTrendCsv({
          columnNames: chosen,
          outputPath,
          selectedDates: selected,
          forwardFill: fill,
        }),
      (result) =>
        result.success
          ? {
              message: `Exported trend ${result.rows_exported} rows x ${result.columns_exported ?? 0} columns successfully.`,
              path: result.output_path,
            }
          : 'No data found for the selected days and data points.',
      "Couldn't export the data. Try again.",
    );
  };

  return (
    <ExportFrame
      title="Export Trend CSV"
      progress={run.progress}
      done={run.done}
      onCancel={run.cancel}
      onReveal={reveal}
      onClose={onClose}
      summary={selected.length ? `${dayCount(selected.length)} selected` : undefined}
      actions={
        <button
          type="button"
          className="primary"
          disabled={locked || selected.length === 0 || chosen.length === 0 || points.length === 0}
          onClick={exportCsv}
        >
          Export CSV
        </button>
      }
    >
      <DaysSection
        available={days}
        range={range}
        onRange={setRange}
        emptyText="No local days available."
        disabled={locked}
      />
      <PointsSection
        points={points.map((p) => ({
          id: p.name,
          label: `${p.name} (${p.count})`,
          search: p.name.toLowerCase(),
        }))}
        chosen={chosen}
        onChosen={setChosen}
        onError={toasts.showError}
      />
      <FillOption fill={fill} setFill={setFill} />
    </ExportFrame>
  );
}

function FileHistoryExport({ commands, kind, source, use24h, onClose }: FileTrendExportModalProps) {
  const toasts = useToastContext();
  const reveal = useReveal(commands);
  const run = useExportRun(commands, fileExportPercent);
  const word = kind === 'alarm' ? 'notification' : 'audit';
  const started = useRef(false);
  const close = useRef(onClose);
  close.current = onClose;

  useEffect(() => {
    if (started.current) return;
    started.current = true;
    const count = kind === 'alarm' ? source.nativeAlarmCount : source.nativeAuditCount;
    if (!source.nativeBundleId || count <= 0) {
      toasts.showError(`No ${word} history is available in the current file dataset.`);
      close.current();
      return;
    }
    const bundleId = source.nativeBundleId;
    void (async () => {
      try {
        const result = await run.start('Choose save location', async () => {
          const path = await dialog.save({
            title: `Export ${word} history CSV`,
            defaultPath: `${cleanFileName(source.nativeSourceAlias ?? 'device', 'trend')}_${kind}_history.csv`,
            filters: [{ name: 'CSV', extensions: ['csv'] }],
          });
          if (!path) return null;
          const begun = Date.now();
          const answer = await commands.exportNativeLogCsv({
            bundleId,
            kind: kind === 'audit' ? 'audit' : 'alarm',
            outputPath: path,
            use24HourTime: use24h,
          });
          const rest = 300 - (Date.now() - begun);
          if (rest > 0) await new Promise((r) => setTimeout(r, rest));
          return answer;
        });
        if (result === null && !run.closed.current) {
          close.current();
          return;
        }
        if (result)
          run.finish(`Exported ${word} ${result.rows_exported} rows successfully.`, result.output_path);
      } catch (error) {
        if (/cancel/i.test(errorText(error))) return;
        console.error('[FileTrendExportModal] History export failed:', error);
        if (!run.closed.current) toasts.showError(withCause("Couldn't export the data. Try again.", error));
      }
    })();
  }, [commands, kind, source, use24h, word, toasts, run]);

  return (
    <ExportFrame
      title={kind === 'alarm' ? 'Export Notification CSV' : 'Export Audit CSV'}
      progress={run.progress}
      done={run.done}
      onCancel={run.cancel}
      onReveal={reveal}
      onClose={onClose}
      dismissLabel="Close"
      actions={null}
    >
      <section className="trend-export-section">
        <h3 className="font-14-semibold">Preparing {word} export</h3>
        <p className="font-12-regular">
          Choose a save location in the file dialog. Export will begin immediately after selection.
        </p>
      </section>
    </ExportFrame>
  );
}
