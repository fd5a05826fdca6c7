import { invoke } from '../../lib/bridge';
import type { DataPoint } from './data-points';
import type { DeviceTrendSummary, SummaryDay } from './device-summary';
import type { TrendMode, TrendTemplate } from './template-rules';

// One typed call per back-end command the Trend Logs page uses.

export interface FileDataSource {
  source: 'none' | 'csv' | 'native';
  csvFileCount: number;
  nativeBundleId: string | null;
  nativeSourceAlias: string | null;
  nativeAlarmCount: number;
  nativeAuditCount: number;
}

export const EMPTY_SOURCE: FileDataSource = Object.freeze({
  source: 'none',
  csvFileCount: 0,
  nativeBundleId: null,
  nativeSourceAlias: null,
  nativeAlarmCount: 0,
  nativeAuditCount: 0,
});

export interface ImportedFile {
  id: number | string;
  filename: string;
  file_size: number;
  row_count: number;
  column_count: number;
  imported_at: string;
}

export interface NativeDataset {
  bundle_id: string;
  source_alias: string;
  topic_count: number;
  chunk_count: number;
  alarm_count: number;
  audit_count: number;
  imported_at: string;
}

export interface NativeTopic {
  topic_id: string | number;
  display_name: string;
  unit?: string | null;
}

export interface ExportResult {
  success: boolean;
  error?: string | null;
  rows_exported: number;
  columns_exported?: number;
  output_path: string;
}

export interface CsvFileResult {
  success: boolean;
  filename?: string;
  error?: string | null;
  /** Present when records were left out for an unreadable timestamp. */
  skipped_rows?: number;
  first_skipped_line?: number | null;
}

const call = <T>(command: string, args: Record<string, unknown> = {}) => invoke<T>(command, args);

export const trendCommands = {
  /** True, or what was found unreadable and set aside, one line each, for the page to say. */
  initTrendLogDb: () => call<true | string>('init_trend_log_db'),
  getFileDataSource: () => call<FileDataSource>('get_file_data_source'),
  getTrendColumns: () => call<DataPoint[]>('get_trend_columns'),
  getTrendAvailableDates: () => call<string[]>('get_trend_available_dates'),
  getTrendHasLargeGap: () => call<boolean>('get_trend_has_large_gap', { maxGapMs: 86_400_000 }),
  getTrendDateRange: () => call<[string, string] | null>('get_trend_date_range'),
  clearTrendData: () => call<boolean>('clear_trend_data'),
  clearDeviceTrendData: (deviceId: string) => call<boolean>('clear_device_trend_data', { deviceId }),
  getDeviceTrendSummary: (deviceId: string, ipAddress: string) =>
    call<DeviceTrendSummary>('get_device_trend_summary', { deviceId, ipAddress }),
  getDeviceTrendCatalog: (deviceId: string, ipAddress: string) =>
    call<{ days: SummaryDay[] }>('get_device_trend_catalog', { deviceId, ipAddress }),
  importDeviceTrendSelection: (request: {
    deviceId: string;
    ipAddress: string;
    startEpochMs: number;
    endEpochMs: number;
    topics: string[];
  }) => call<unknown>('import_device_trend_selection', { request }),
  queryDeviceTrendData: (request: {
    deviceId: string;
    ipAddress: string;
    startEpochMs: number;
    endEpochMs: number;
    topics: string[];
    maxPoints: number;
  }) => call<unknown>('query_device_trend_data', { request }),
  queryTrendData: (request: {
    column_names: string[];
    start_time: string;
    end_time: string;
    max_points: number;
  }) => call<unknown>('query_trend_data', { request }),
  getImportedFiles: () => call<ImportedFile[]>('get_imported_files'),
  importCsvFiles: (filePaths: string[]) => call<CsvFileResult[]>('import_csv_files', { filePaths }),
  importCsvFile: (filePath: string) => call<CsvFileResult>('import_csv_file', { filePath }),
  cancelTrendImport: () => call<unknown>('cancel_trend_import'),
  removeImportedFile: (fileId: number | string) => call<unknown>('remove_imported_file', { fileId }),
  getNativeDatasets: () => call<NativeDataset[]>('get_native_datasets'),
  getNativeDatasetTopics: (bundleId: string) =>
    call<NativeTopic[]>('get_native_dataset_topics', { bundleId }),
  deleteNativeDataset: (bundleId: string) => call<unknown>('delete_native_dataset', { bundleId }),
  inspectNativeFormat: (filePath: string) => call<unknown>('inspect_native_format', { filePath }),
  importNativeFormat: (filePath: string) =>
    call<{ success: boolean; error?: string | null; rows_imported: number; columns_imported: number }>(
      'import_native_format',
      { filePath, passphrase: '' },
    ),
  exportDeviceTrendCsv: (request: {
    deviceId: string;
    ipAddress: string;
    startEpochMs: number;
    endEpochMs: number;
    topics: string[];
    outputPath: string;
    selectedDates: string[];
    forwardFill: boolean;
  }) => call<ExportResult>('export_device_trend_csv', { request }),
  exportDeviceNativeFormat: (request: {
    deviceId: string;
    ipAddress: string;
    outputPath: string;
    includeAuditHistory: boolean;
  }) =>
    call<{ bytes_exported: number; files_exported: number; output_path: string }>(
      'export_device_native_format',
      {
        request,
      },
    ),
  exportFileTrendCsv: (request: {
    columnNames: string[];
    outputPath: string;
    selectedDates: string[];
    forwardFill: boolean;
  }) => call<ExportResult>('export_file_trend_csv', { request }),
  exportNativeLogCsv: (request: {
    bundleId: string;
    kind: 'alarm' | 'audit';
    outputPath: string;
    use24HourTime: boolean;
  }) => call<ExportResult>('export_native_log_csv', { request }),
  cancelTrendExport: () => call<unknown>('cancel_trend_export'),
  revealInFileExplorer: (path: string) => call<unknown>('reveal_in_file_explorer', { path }),
  getTrendTemplates: (mode: TrendMode) => call<TrendTemplate[]>('get_trend_templates', { mode }),
  getTemplateDeviceDefaults: (mode: TrendMode) =>
    call<Record<string, string>>('get_template_device_defaults', { mode }),
  saveTrendTemplate: (template: TrendTemplate) => call<unknown>('save_trend_template', { template }),
  deleteTrendTemplate: (templateId: string, mode: TrendMode) =>
    call<unknown>('delete_trend_template', { templateId, mode }),
  saveTemplateDeviceDefaults: (defaults: Record<string, string>, mode: TrendMode) =>
    call<unknown>('save_template_device_defaults', { defaults, mode }),
  exportTrendTemplatesBatch: (templates: TrendTemplate[]) =>
    call<string>('export_trend_templates_batch', { templates }),
  importTrendTemplate: (mode: TrendMode, filePath: string) =>
    call<unknown>('import_trend_template', { mode, filePath }),
};

export type TrendCommands = typeof trendCommands;

/** The message of a command's failure. */
export const errorText = (error: unknown) =>
  error instanceof Error ? error.message : typeof error === 'string' ? error : JSON.stringify(error);
