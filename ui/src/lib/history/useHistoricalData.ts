import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { listen, readPayload, type Unsubscribe } from '../bridge';
import {
  cancelDeviceHistoryImport,
  cancelDeviceHistoryQuery,
  getDeviceHistoryDetail,
  getDeviceHistoryStatus,
  loadDeviceHistory,
  queryAlarmLogs,
  queryAuditLogs,
  queryDeviceHistory,
  type HistoryFilter,
  type HistoryKind,
  type HistoryPage,
  type HistoryStatus,
} from './history-calls';
import {
  PROGRESS_WARNING,
  errorMessage,
  freshId,
  isHistoryCancellation,
  serverFallbackWarning,
} from './history-messages';
import { importHistoryOverMqtt } from './mqtt-history';

// One page's road to a unit's alarm or audit history: an import already made in this
// session is reused, else the trend server is asked, else the unit over MQTT; then all
// rows are read at once or page by page. Only the latest request and the latest query
// may change what is shown, and superseded back-end work is cancelled.

const TAG = '[useHistoricalData]';
export const QUERY_DELAY_MS = 100;

export interface HistoryOptions {
  paged?: boolean;
  page?: number;
  sort?: string;
  direction?: string;
  filter?: HistoryFilter;
  locale?: string;
  [key: string]: unknown;
}

export interface HistoryFailure {
  id: string;
  retained: boolean;
}

export interface HistoryGeneration {
  deviceId: string;
  kind: HistoryKind;
  generation: string;
}

export interface FetchRequest {
  type: HistoryKind;
  days: number;
  force?: boolean;
}

interface State<Row> {
  unit: string | null;
  rows: Row[];
  page: HistoryPage<Row> | null;
  status: HistoryStatus | null;
  loading: boolean;
  queryLoading: boolean;
  loadError: string | null;
  queryError: string | null;
  warning: string | null;
  failure: HistoryFailure | null;
  fromServer: boolean;
  generation: HistoryGeneration | null;
}

interface Running {
  id: string;
  deviceId: string;
  kind: HistoryKind;
  controller: AbortController;
}

const emptyState = <Row>(unit: string | null): State<Row> => ({
  unit,
  rows: [],
  page: null,
  status: null,
  loading: false,
  queryLoading: false,
  loadError: null,
  queryError: null,
  warning: null,
  failure: null,
  fromServer: false,
  generation: null,
});

/** When each generation's import was started in this page. */
const importStarts = new Map<string, number>();

/** A status shown while a new load runs or after one was stopped. */
const interrupted = (status: HistoryStatus | null, loading: boolean): HistoryStatus | null =>
  status && { ...status, loading, stale: Boolean(status.generation), incomplete: true, error: null };

function parseRaw<Row>(rows: unknown): Row[] {
  if (!Array.isArray(rows)) return [];
  return rows.map((row) => {
    const raw = (row as { raw?: unknown })?.raw;
    if (typeof raw !== 'string') return row as Row;
    try {
      return JSON.parse(raw) as Row;
    } catch {
      return row as Row;
    }
  });
}

export interface HistoricalData<Row> {
  data: Row[];
  page: HistoryPage<Row> | null;
  status: HistoryStatus | null;
  loading: boolean;
  queryLoading: boolean;
  error: string | null;
  warning: string | null;
  failure: HistoryFailure | null;
  importStartedAt: number | null;
  fromServer: boolean;
  stale: boolean;
  incomplete: boolean;
  generation: HistoryGeneration | null;
  fetchData: (request: FetchRequest) => Promise<void>;
  clearData: () => void;
  cancel: () => void;
  getDetail: (rowId: string) => Promise<unknown>;
}

export function useHistoricalData<Row = Record<string, unknown>>(
  deviceId: string | null | undefined,
  ipAddress: string | null | undefined,
  options: HistoryOptions = {},
): HistoricalData<Row> {
  const unit = deviceId || null;
  const [state, setState] = useState<State<Row>>(() => emptyState(unit));
  const stateRef = useRef(state);
  stateRef.current = state;
  const mounted = useRef(true);
  const unitRef = useRef({ deviceId: unit, ipAddress: ipAddress || null, paged: options.paged === true });
  unitRef.current = { deviceId: unit, ipAddress: ipAddress || null, paged: options.paged === true };
  const running = useRef<Running | null>(null);
  const consumerId = useMemo(freshId, []);
  const queryCounter = useRef(0);
  const latestQuery = useRef<string | null>(null);
  const cursors = useRef<{ identity: string; pages: Map<number, string> }>({
    identity: '',
    pages: new Map(),
  });

  /** Updates the state of `owner` only while it is still the hook's unit. */
  const update = useCallback((owner: string | null, change: (s: State<Row>) => State<Row>) => {
    setState((s) => (s.unit === owner ? change(s) : s));
  }, []);

  const stopRunning = useCallback((logLine: string) => {
    const request = running.current;
    running.current = null;
    if (!request) return;
    request.controller.abort();
    cancelDeviceHistoryImport(request.deviceId, request.kind, request.id).catch((error: unknown) =>
      console.error(`${TAG} ${logLine}`, error),
    );
  }, []);

  // A new unit starts from nothing; the old unit's import is cancelled.
  useEffect(() => {
    mounted.current = true;
    setState(emptyState(unit));
    return () => stopRunning('Unmounted import cancellation failed:');
  }, [unit, stopRunning]);
  useEffect(
    () => () => {
      mounted.current = false;
    },
    [],
  );

  useEffect(() => {
    let stop: Unsubscribe | null = null;
    let gone = false;
    listen('device-history-progress', (event) => {
      let payload: HistoryStatus & { deviceId?: unknown; requestId?: unknown };
      try {
        payload = readPayload(event.payload);
      } catch {
        return;
      }
      const request = running.current;
      if (!request || payload?.deviceId !== request.deviceId || payload.requestId !== request.id) return;
      update(request.deviceId, (s) => ({ ...s, status: payload }));
    }).then(
      (unlisten) => (gone ? unlisten() : (stop = unlisten)),
      (error: unknown) => {
        console.error(`${TAG} Unable to listen for history progress:`, error);
        if (!gone) setState((s) => ({ ...s, warning: PROGRESS_WARNING }));
      },
    );
    return () => {
      gone = true;
      stop?.();
    };
  }, [update]);

  const fetchData = useCallback(
    async ({ type, days, force = false }: FetchRequest) => {
      const { deviceId: owner, ipAddress: address, paged } = unitRef.current;
      if (!owner) return;
      stopRunning('Superseded import cancellation failed:');
      const request: Running = {
        id: freshId(),
        deviceId: owner,
        kind: type,
        controller: new AbortController(),
      };
      running.current = request;
      const current = () =>
        mounted.current &&
        unitRef.current.deviceId === owner &&
        running.current === request &&
        !request.controller.signal.aborted;
      const rowsShown = () => {
        const s = stateRef.current;
        return s.unit === owner && (s.rows.length > 0 || (s.page?.rows.length ?? 0) > 0);
      };
      update(owner, (s) => ({
        ...s,
        loading: true,
        loadError: null,
        warning: null,
        failure: null,
        status: interrupted(s.status, true),
      }));

      let warning: string | null = null;
      let startedAt: number | undefined;
      try {
        let status: HistoryStatus | null = null;
        if (!force) {
          const published = await getDeviceHistoryStatus(owner, type).catch((error: unknown) => {
            console.error(`${TAG} Unable to read published history:`, error);
            return [];
          });
          if (!current()) return;
          status =
            (Array.isArray(published) ? published : []).find(
              (s) =>
                s.generation &&
                !s.loading &&
                !s.incomplete &&
                !s.error &&
                (s.source === 'server' || !address),
            ) ?? null;
        }
        if (!status && address) {
          startedAt = Date.now();
          try {
            status = await loadDeviceHistory({
              deviceId: owner,
              ipAddress: address,
              kind: type,
              requestId: request.id,
            });
          } catch (error) {
            if (isHistoryCancellation(error)) return;
            console.warn(`${TAG} Server history unavailable; trying MQTT:`, error);
            warning = serverFallbackWarning(errorMessage(error));
            const shown = warning;
            if (current()) update(owner, (s) => ({ ...s, warning: shown }));
          }
          if (!current()) return;
        }
        if (!status) {
          startedAt ??= Date.now();
          status = await importHistoryOverMqtt({
            deviceId: owner,
            kind: type,
            days,
            requestId: request.id,
            signal: request.controller.signal,
          });
          if (!current()) return;
        }

        const adopted = status;
        const generation = adopted.generation
          ? { deviceId: owner, kind: type, generation: String(adopted.generation) }
          : null;
        if (generation && startedAt !== undefined) importStarts.set(generation.generation, startedAt);
        const loadError = adopted.error ? String(adopted.error) : null;
        if (loadError) console.warn(`${TAG} History load incomplete:`, loadError);
        const failure = loadError ? { id: freshId(), retained: rowsShown() } : null;
        update(owner, (s) => ({
          ...s,
          status: adopted,
          loadError,
          failure: failure ?? s.failure,
          fromServer: adopted.source === 'server',
          generation: generation ?? s.generation,
        }));

        if (!paged && generation) {
          const filters = { deviceId: owner, generation: generation.generation };
          const rows =
            type === 'audit'
              ? await queryAuditLogs(null, -1, filters)
              : await queryAlarmLogs(null, null, -1, filters);
          if (!current()) return;
          const parsed = parseRaw<Row>(rows);
          update(owner, (s) => ({ ...s, rows: parsed }));
        }
      } catch (error) {
        if (!current()) return;
        if (isHistoryCancellation(error)) {
          update(owner, (s) => ({ ...s, loadError: null }));
          return;
        }
        console.error(`${TAG} History load failed:`, error);
        const message = errorMessage(error);
        const loadError = warning ? `${warning} ${message}` : message;
        const failure = { id: freshId(), retained: rowsShown() };
        update(owner, (s) => ({ ...s, loadError, failure }));
        try {
          const [latest] = await getDeviceHistoryStatus(owner, type);
          if (latest && current()) {
            update(owner, (s) => ({
              ...s,
              status: latest,
              generation:
                latest.generation && s.generation?.deviceId !== owner
                  ? { deviceId: owner, kind: type, generation: String(latest.generation) }
                  : s.generation,
            }));
          }
        } catch (statusError) {
          console.error(`${TAG} Unable to read progress after import failure:`, statusError);
        }
      } finally {
        if (current()) {
          running.current = null;
          update(owner, (s) => ({ ...s, loading: false }));
        }
      }
    },
    [stopRunning, update],
  );

  const cancel = useCallback(() => {
    const owner = unitRef.current.deviceId;
    stopRunning('Import cancellation could not be confirmed:');
    update(owner, (s) => ({
      ...s,
      loading: false,
      loadError: null,
      failure: null,
      status: interrupted(s.status, false),
    }));
  }, [stopRunning, update]);

  const clearData = useCallback(() => {
    cancel();
    setState((s) => emptyState(s.unit));
  }, [cancel]);

  const getDetail = useCallback(async (rowId: string) => {
    const generation = stateRef.current.generation;
    const owner = unitRef.current.deviceId;
    if (!generation || generation.deviceId !== owner)
      throw new Error('No history generation is available for this device');
    return getDeviceHistoryDetail(generation.deviceId, generation.kind, generation.generation, rowId);
  }, []);

  // Paged queries follow the unit, the generation and the options.
  const requestedPage = options.page ?? 0;
  const queryOptions: Record<string, unknown> = { ...options };
  delete queryOptions.paged;
  delete queryOptions.page;
  const optionsKey = JSON.stringify(queryOptions);
  const generation = state.unit === unit ? state.generation : null;
  const pagedGeneration = options.paged && generation?.deviceId === unit ? generation : null;
  const pagedKind = pagedGeneration?.kind;
  const pagedId = pagedGeneration?.generation;
  useEffect(() => {
    if (!pagedKind || !pagedId || !unit) return;
    const members = JSON.parse(optionsKey) as Record<string, unknown>;
    queryCounter.current += 1;
    const queryId = `${consumerId}:${queryCounter.current}`;
    const identity = JSON.stringify([unit, pagedKind, pagedId, members]);
    if (cursors.current.identity !== identity) cursors.current = { identity, pages: new Map() };
    const cursor = requestedPage > 0 ? (cursors.current.pages.get(requestedPage) ?? null) : null;
    latestQuery.current = queryId;
    const latest = () => latestQuery.current === queryId && unitRef.current.deviceId === unit;
    let sent = false;
    let answered = false;
    update(unit, (s) => ({ ...s, queryLoading: true }));
    const timer = setTimeout(() => {
      sent = true;
      queryDeviceHistory<Row>({
        ...members,
        deviceId: unit,
        kind: pagedKind,
        generation: pagedId,
        page: requestedPage,
        consumerId,
        queryId,
        cursor,
      })
        .then(
          (answer) => {
            answered = true;
            if (!latest()) return;
            if (answer?.nextCursor) cursors.current.pages.set(requestedPage + 1, answer.nextCursor);
            update(unit, (s) => ({ ...s, page: answer, queryError: null }));
          },
          (error: unknown) => {
            answered = true;
            if (!latest() || isHistoryCancellation(error)) return;
            console.error(`${TAG} History page query failed:`, error);
            const failure = {
              id: freshId(),
              retained: (stateRef.current.page?.rows.length ?? 0) > 0 || stateRef.current.rows.length > 0,
            };
            update(unit, (s) => ({ ...s, queryError: errorMessage(error), failure }));
          },
        )
        .finally(() => {
          if (latest()) update(unit, (s) => ({ ...s, queryLoading: false }));
        });
    }, QUERY_DELAY_MS);
    return () => {
      clearTimeout(timer);
      if (sent && !answered)
        cancelDeviceHistoryQuery(consumerId, queryId).catch((error: unknown) =>
          console.error(`${TAG} Superseded query cancellation failed:`, error),
        );
    };
  }, [unit, pagedKind, pagedId, optionsKey, requestedPage, consumerId, update]);

  const mine = state.unit === unit;
  const shown = mine ? state : emptyState<Row>(unit);
  const error = shown.loadError ?? shown.queryError;
  return {
    data: options.paged ? (shown.page?.rows ?? []) : shown.rows,
    page: shown.page,
    status: shown.status,
    loading: shown.loading,
    queryLoading: shown.queryLoading,
    error,
    warning: shown.warning,
    failure: shown.failure,
    importStartedAt: shown.generation ? (importStarts.get(shown.generation.generation) ?? null) : null,
    fromServer: shown.fromServer,
    stale: Boolean(shown.queryError) || shown.status?.stale === true,
    incomplete: Boolean(error) || shown.status?.incomplete === true,
    generation: shown.generation,
    fetchData,
    clearData,
    cancel,
    getDetail,
  };
}
