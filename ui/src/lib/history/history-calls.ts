import { invoke } from '../bridge';

// Typed calls of the back end's history and log commands. Answers pass through
// unchanged; errors reach the caller as the back end wrote them.

export type HistoryKind = 'alarm' | 'audit';

/** The state of one history import as the back end reports it. */
export interface HistoryStatus {
  deviceId?: string;
  kind?: string;
  requestId?: string;
  generation?: string | null;
  loading?: boolean;
  stale?: boolean;
  incomplete?: boolean;
  completedDays?: number;
  totalDays?: number;
  physicalRows?: number;
  logicalRows?: number;
  error?: string | null;
  source?: string;
  [key: string]: unknown;
}

export interface HistoryCount {
  label: string;
  value: number;
}

export interface HistoryAggregates {
  total: number;
  levels?: HistoryCount[];
  names?: HistoryCount[];
  days?: HistoryCount[];
  users?: HistoryCount[];
  points?: HistoryCount[];
  hours?: number[];
}

/** One page of the history workspace. */
export interface HistoryPage<Row = Record<string, unknown>> {
  generation: string;
  rows: Row[];
  totalCount: number;
  page: number;
  pageSize?: number;
  nextCursor?: string | null;
  dates?: string[];
  exportDays?: HistoryCount[];
  aggregates?: HistoryAggregates;
}

export interface HistoryFilter {
  search?: string;
  level?: string;
  user?: string;
  client?: string;
  startDay?: string | null;
  endDay?: string | null;
}

export interface HistoryQuery {
  deviceId: string;
  kind: HistoryKind;
  generation: string;
  page: number;
  sort?: string;
  direction?: string;
  filter?: HistoryFilter;
  consumerId: string;
  queryId: string;
  cursor?: string | null;
  locale?: string;
  [key: string]: unknown;
}

export interface ExportResult {
  success?: boolean;
  rows_exported: number;
  output_path: string;
  [key: string]: unknown;
}

/** The locale of the browser's default collation. */
export const defaultLocale = () => new Intl.Collator().resolvedOptions().locale;

export const queryAuditLogs = (beforeTsMs: number | null, limit = 200, extra: Record<string, unknown> = {}) =>
  invoke<Record<string, unknown>[]>('query_audit_logs', { beforeTsMs, limit, ...extra });

export const queryAlarmLogs = (
  beforeTsMs: number | null,
  level: string | null,
  limit = 200,
  extra: Record<string, unknown> = {},
) => invoke<Record<string, unknown>[]>('query_alarm_logs', { beforeTsMs, level, limit, ...extra });

export const queryFileAlarmLogs = (beforeTsMs: number | null, level: string | null, limit = 200) =>
  invoke<Record<string, unknown>[]>('query_file_alarm_logs', { beforeTsMs, level, limit });

export const loadDeviceHistory = (request: {
  deviceId: string;
  ipAddress: string;
  kind: HistoryKind;
  requestId: string;
}) => invoke<HistoryStatus>('load_device_history', { request });

export const beginMqttHistoryImport = (request: {
  deviceId: string;
  kind: HistoryKind;
  requestId: string;
  totalDays: number;
}) => invoke<HistoryStatus>('begin_mqtt_history_import', { request });

export const appendMqttHistoryDay = (request: {
  deviceId: string;
  kind: HistoryKind;
  requestId: string;
  date: string;
  payload: string;
}) => invoke<null>('append_mqtt_history_day', { request });

export const finishMqttHistoryImport = (request: {
  deviceId: string;
  kind: HistoryKind;
  requestId: string;
  allowIncomplete?: boolean;
}) =>
  invoke<HistoryStatus>('finish_mqtt_history_import', {
    request: { ...request, allowIncomplete: request.allowIncomplete ?? false },
  });

export const cancelDeviceHistoryImport = (
  deviceId: string,
  kind: HistoryKind,
  requestId: string,
  error?: string,
) => invoke<boolean>('cancel_device_history_import', { deviceId, kind, requestId, error: error ?? null });

export const getDeviceHistoryStatus = (deviceId: string, kind: HistoryKind) =>
  invoke<HistoryStatus[]>('get_device_history_status', { deviceId, kind });

export const queryDeviceHistory = <Row = Record<string, unknown>>(request: HistoryQuery) =>
  invoke<HistoryPage<Row>>('query_device_history', {
    request: request.kind === 'alarm' ? { ...request, locale: request.locale ?? defaultLocale() } : request,
  });

export const cancelDeviceHistoryQuery = (consumerId: string, queryId: string) =>
  invoke<boolean>('cancel_device_history_query', { consumerId, queryId });

export const getDeviceHistoryDetail = (
  deviceId: string,
  kind: HistoryKind,
  generation: string,
  rowId: string,
) => invoke<unknown>('get_device_history_detail', { deviceId, kind, generation, rowId });

/** Writes a history generation as CSV; `days` of the request is the dialog's and stays here. */
export function exportDeviceHistoryCsv(
  request: Record<string, unknown> & { kind: HistoryKind; days?: unknown; locale?: string },
  outputPath: string,
  selectedDates: readonly string[],
) {
  const body: Record<string, unknown> = { ...request, outputPath, selectedDates: [...selectedDates] };
  delete body.days;
  if (request.kind === 'alarm') body.locale = request.locale ?? defaultLocale();
  return invoke<ExportResult>('export_device_history_csv', { request: body });
}

export const exportLogCsv = (request: {
  kind: 'audit' | 'notifications';
  outputPath: string;
  rows: unknown[];
}) => invoke<ExportResult>('export_log_csv', { request });

export const cancelTrendExport = () => invoke<unknown>('cancel_trend_export', {});

export const revealInFileExplorer = (path: string) => invoke<unknown>('reveal_in_file_explorer', { path });
