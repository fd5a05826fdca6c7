import { useEffect, useMemo, useRef, useState } from 'react';
import { Icon } from '../../components/icons/Icon';
import { Pager } from '../../components/pager/Pager';
import { useNotificationPanel, type PanelAlarm } from '../../hooks/notification-panel';
import { displayTime, type Alarm } from '../../lib/alarms/alarm-records';
import {
  historyRowToAlarmRow,
  notificationRowsToCsvRows,
  type HistoryRow,
} from '../../lib/alarms/alarm-rows';
import { useAlarmContext } from '../../lib/alarms/AlarmProvider';
import { storedNickname, unitDisplayName } from '../../lib/devices/metadata';
import { OTG_GROUP_ID, OTG_GROUP_NAME, type GroupRecord } from '../../lib/groups/records';
import { useHistoricalData } from '../../lib/history/useHistoricalData';
import { useHistoryFailureNotice } from '../../lib/history/useHistoryFailureNotice';
import { LogCsvExportModal } from '../../components/log-export/LogCsvExportModal';
import { useUserPreferences } from '../../lib/preferences/UserPreferencesProvider';
import { canExportLogs } from '../../lib/units/roles';
import { useUnitRole } from '../../lib/units/useUnitRole';
import { EMPTY_RANGE, dayKey } from '../../utils/calendar-days';
import { NotificationFigures } from './NotificationFigures';
import { NotificationFiltersBar } from './NotificationFiltersBar';
import {
  ALL_TYPES,
  DEFAULT_SORT,
  PAGE_SIZE,
  allTypes,
  clearsSince,
  computeFigures,
  distinctRows,
  exportPrefix,
  filterEntries,
  isMoved,
  movedEntry,
  nextNameSort,
  nextTimeSort,
  observedAlarm,
  observedEntry,
  pageFigures,
  pickerDays,
  scopeLists,
  scopeOf,
  sortEntries,
  type AnalyticsEntry,
  type HistoricalEntry,
  type NotificationFilters,
  type SortOrder,
} from './notification-lists';
import '../../styles/log-pages.css';

// The Notifications tab: the active alarms of all units, a group or one unit, with key
// figures and charts; for one unit also its alarm history, paged by the back end, and
// the CSV export of both. A click on an entry opens it in the home page's panel.

const TAG = '[NotificationsPage]';
const LEVEL_CLASSES = new Set(['alarm', 'fault', 'warning']);

interface Row {
  key: string;
  alarm: PanelAlarm & { topic?: string };
  unitLabel: string;
  time: string;
  onClick: () => void;
  selected: boolean;
}

function AlarmRowView({ row }: { row: Row }) {
  const level = row.alarm.level.toLowerCase();
  return (
    <li>
      <button
        type="button"
        className={`notification-row${row.selected ? ' selected' : ''}`}
        aria-pressed={row.selected}
        onClick={row.onClick}
      >
        <span className={`notification-level alarm-level-${LEVEL_CLASSES.has(level) ? level : 'alarm'}`}>
          <Icon name="alert" title={row.alarm.level} width={16} height={16} />
        </span>
        <span className="notification-name font-14-medium">
          {row.alarm.name}
          {row.alarm.ackReq === true && (
            <span
              className="ack-dot"
              title="Acknowledgement Required to Clear"
              aria-label="Acknowledgement Required to Clear"
            />
          )}
        </span>
        <span className="notification-unit font-12-regular">{row.unitLabel}</span>
        <span className="notification-time font-12-regular">
          {row.time.split('\n').map((line, n) => (
            <span key={n}>{line}</span>
          ))}
        </span>
      </button>
    </li>
  );
}

const historicalTime = (timeRaised: string, hour24: boolean) =>
  /Set:|Reset:| \| /.test(timeRaised) ? timeRaised : displayTime(timeRaised, hour24).dateStr;

export function NotificationsPage({
  groups,
  groupId,
  deviceId,
  ipAddress,
}: {
  groups: readonly GroupRecord[];
  groupId: string;
  deviceId: string;
  ipAddress: string;
}) {
  const { deviceAlarms, observedClears } = useAlarmContext();
  const { preferences } = useUserPreferences();
  const hour24 = preferences.timeFormat === '24';
  const panel = useNotificationPanel();
  const role = useUnitRole(deviceId);
  const scope = scopeOf(groupId, deviceId);

  const [filters, setFiltersState] = useState<NotificationFilters>({
    search: '',
    types: ALL_TYPES,
    range: EMPTY_RANGE,
  });
  const [sort, setSortState] = useState<SortOrder>(DEFAULT_SORT);
  const [page, setPage] = useState(0);
  const [view, setView] = useState<'live' | 'historical'>('live');
  const [expanded, setExpanded] = useState<Set<string>>(new Set());
  const [selected, setSelected] = useState<string | null>(null);
  const [exportOpen, setExportOpen] = useState(false);
  const autoExpanded = useRef(false);
  const setFilters = (next: NotificationFilters) => {
    setFiltersState(next);
    setPage(0);
  };
  const setSort = (next: SortOrder) => {
    setSortState(next);
    setPage(0);
  };

  const allUnits = useMemo(() => groups.flatMap((g) => g.devices.map((d) => d.id)), [groups]);
  const labelOf = (id: string) => unitDisplayName(id, Math.max(0, allUnits.indexOf(id)));
  const device = groups.flatMap((g) => g.devices).find((d) => d.id === deviceId);
  const otgUnit = groups.some((g) => g.name === OTG_GROUP_NAME && g.devices.some((d) => d.id === deviceId));
  const address = deviceId ? ipAddress || String(device?.ip_address ?? '') : '';

  const lists = scopeLists(groups, deviceAlarms, { groupId, deviceId }, filters, labelOf);
  const unitAlarms: readonly Alarm[] = deviceId ? (deviceAlarms[deviceId] ?? []) : [];
  const liveAlarms = sortEntries(
    lists.flatMap((g) => g.devices.flatMap((d) => (d.deviceId === deviceId ? d.alarms : []))),
    sort,
  );
  const moved = unitAlarms.filter(isMoved);

  // The observed clears since the current import began; the start is known after a load.
  const importStart = useRef<number | null>(null);
  const clears = deviceId ? clearsSince(observedClears[deviceId] ?? [], importStart.current) : [];
  const filter = {
    search: filters.search,
    level: allTypes(filters.types) ? '' : filters.types.join(','),
    startDay: filters.range.startDate ? dayKey(filters.range.startDate) : null,
    endDay: filters.range.startDate ? dayKey(filters.range.endDate ?? filters.range.startDate) : null,
  };
  const history = useHistoricalData<HistoryRow>(deviceId || null, address || null, {
    paged: true,
    page,
    sort: sort.key,
    direction: sort.direction,
    filter,
    additionalAlarms: [...moved, ...clears.map(observedAlarm)],
    analyticsAlarms: liveAlarms,
  });
  importStart.current = history.importStartedAt;
  useHistoryFailureNotice(history.failure, 'alarm');

  const { fetchData, clearData } = history;
  useEffect(() => {
    if (deviceId) void fetchData({ type: 'alarm', days: 30 });
    else clearData();
  }, [deviceId, address, fetchData, clearData]);

  // Historical entries: the back end's page, else what the page holds, filtered here.
  const pageAnswer = history.page;
  const localEntries: HistoricalEntry[] = sortEntries(
    filterEntries(
      [
        ...history.data.map((r) => ({ ...historyRowToAlarmRow(r, hour24), origin: 'history' as const })),
        ...moved.map((a) => movedEntry(a, hour24)),
        ...clears.map((c) => observedEntry(c, hour24)),
      ],
      filters,
    ),
    sort,
  );
  const historical: HistoricalEntry[] = pageAnswer
    ? pageAnswer.rows.map((r) => ({ ...historyRowToAlarmRow(r, hour24), origin: 'history' as const }))
    : localEntries.slice(page * PAGE_SIZE, (page + 1) * PAGE_SIZE);
  const historicalTotal = pageAnswer ? pageAnswer.totalCount : localEntries.length;

  // Key figures: the back end's aggregates, else counted here.
  const figures = useMemo(() => {
    if (deviceId && pageAnswer?.aggregates) return pageFigures(pageAnswer.aggregates);
    const entries: AnalyticsEntry[] = lists.flatMap((g) =>
      g.devices.flatMap((d) =>
        d.alarms.map((a) => ({
          name: a.name,
          level: a.level,
          timeRaised: a.timeRaised,
          deviceId: d.deviceId,
        })),
      ),
    );
    if (deviceId)
      entries.push(
        ...filterEntries(
          history.data.map((r) => historyRowToAlarmRow(r, hour24)),
          { ...filters, search: '' },
        ),
      );
    return computeFigures(entries, labelOf);
  }, [deviceId, pageAnswer, lists, history.data, filters, hour24]); // eslint-disable-line react-hooks/exhaustive-deps

  // The selection goes with the panel and with a live alarm that left the lists.
  useEffect(() => {
    if (!panel.isOpen) setSelected(null);
  }, [panel.isOpen]);
  const liveKeys = new Set(
    lists.flatMap((g) => g.devices.flatMap((d) => d.alarms.map((a) => `${d.deviceId}:${String(a.id)}`))),
  );
  const selectedGone =
    selected !== null && !/^(history|moved|historical):/.test(selected) && !liveKeys.has(selected);
  useEffect(() => {
    if (selectedGone) setSelected(null);
  }, [selectedGone]);

  // A group is opened by itself when it is the only one, and when it holds the selected alarm.
  useEffect(() => {
    if (scope === 'unit' || autoExpanded.current || lists.length !== 1) return;
    autoExpanded.current = true;
    setExpanded((open) => new Set(open).add(lists[0].groupId));
  }, [scope, lists]);

  const toPanel = (a: {
    id?: unknown;
    name: string;
    level: string;
    timeRaised: string;
    ackReq?: unknown;
    displayString?: string;
  }): PanelAlarm => ({
    id: typeof a.id === 'number' || typeof a.id === 'string' ? a.id : '',
    name: a.name,
    level: a.level,
    timeRaised: a.timeRaised,
    ackReq: a.ackReq === true,
    displayString: a.displayString,
  });

  const liveRow = (unitId: string, alarm: Alarm): Row => {
    const key = `${unitId}:${String(alarm.id)}`;
    return {
      key,
      alarm: toPanel(alarm),
      unitLabel: labelOf(unitId),
      time: displayTime(alarm.timeRaised, hour24).dateStr,
      selected: selected === key,
      onClick: () => {
        if (selected === key) {
          setSelected(null);
          panel.closePanel();
          return;
        }
        setSelected(key);
        panel.openAlarm(toPanel(alarm));
      },
    };
  };

  const historyRow = (entry: HistoricalEntry, position: number): Row => {
    const key = entry.historyRowId
      ? `history:${deviceId}:${entry.historyRowId}`
      : `${entry.origin === 'moved' ? 'moved' : 'historical'}:${deviceId}:${String(entry.id)}:${position}`;
    return {
      key,
      alarm: toPanel(entry),
      unitLabel: labelOf(deviceId),
      time: historicalTime(entry.timeRaised, hour24),
      selected: selected === key,
      onClick: () => {
        setSelected(key);
        panel.openAlarm(toPanel(entry));
        if (!entry.historyRowId || entry.moved) return;
        history
          .getDetail(entry.historyRowId)
          .then((detail) => {
            const full = detail as (HistoryRow & { kind?: string }) | null;
            if (full?.kind !== 'alarm') return;
            setSelected((current) => {
              if (current === key) panel.openAlarm(toPanel(historyRowToAlarmRow(full, hour24)));
              return current;
            });
          })
          .catch((error: unknown) => console.error(`${TAG} Unable to read the notification in full:`, error));
      },
    };
  };

  // The date picker offers the days of everything the page can list.
  const days = pickerDays(
    [
      ...Object.values(deviceAlarms).flatMap((list) => list.map((a) => a.timeRaised)),
      ...history.data.map((r) => historyRowToAlarmRow(r, false).timeRaised),
      ...moved.map((a) => a.timeRaised),
      ...clears.map((c) => c.timeRaised),
    ],
    pageAnswer?.dates ?? [],
  );

  // The export: the unit's live and moved alarms and its observed clears, plus the history.
  const exportRows = notificationRowsToCsvRows(
    [
      ...distinctRows([
        ...unitAlarms.filter((a) => !isMoved(a)).map((a) => ({ ...a, csvStatus: 'Live' })),
        ...moved.map((a) => ({
          ...a,
          timeRaised: `Set: ${displayTime(a.timeRaised, hour24).dateStr}`,
          csvStatus: 'Historical',
        })),
      ]),
      ...clears.map((c) => ({ ...observedEntry(c, hour24), csvStatus: 'Historical' })),
    ],
    hour24,
  );
  const exportDays = pageAnswer?.exportDays ?? [];
  const exportCount = exportRows.length + exportDays.reduce((sum, d) => sum + Number(d.value || 0), 0);
  const mayExport = canExportLogs(role);

  const groupName = groups.find((g) => g.id === groupId)?.name;
  const unitLabel = deviceId && device ? labelOf(deviceId) : 'Device';
  const title =
    scope === 'unit'
      ? `${unitLabel} Live & Historical Notifications`
      : scope === 'group' && groupId !== OTG_GROUP_ID && groupName
        ? `${groupName} Notifications`
        : 'Notifications';

  const pager = (total: number) => {
    if (!total) return null;
    const first = page * PAGE_SIZE + 1;
    const last = Math.min(total, (page + 1) * PAGE_SIZE);
    return (
      <Pager
        first={first}
        last={last}
        total={total}
        busy={history.queryLoading}
        onPrev={() => setPage((p) => p - 1)}
        onNext={() => setPage((p) => p + 1)}
      />
    );
  };

  const header = (
    <div className="notification-list-header font-12-semibold" role="row">
      <button type="button" className="sort-header" onClick={() => setSort(nextNameSort(sort))}>
        Name{sort.key === 'name' ? (sort.direction === 'asc' ? ' ▲' : ' ▼') : ''}
      </button>
      <span>Device</span>
      <button type="button" className="sort-header" onClick={() => setSort(nextTimeSort(sort))}>
        Time{sort.key === 'time' && !sort.isDefault ? (sort.direction === 'asc' ? ' ▲' : ' ▼') : ''}
      </button>
    </div>
  );

  let body;
  if (scope === 'unit') {
    const liveRows = liveAlarms.map((a) => liveRow(deviceId, a));
    const historyRows = historical.map((e, n) => historyRow(e, page * PAGE_SIZE + n));
    body = (
      <>
        <div className="notification-source" role="group" aria-label="Notification source">
          <button type="button" aria-pressed={view === 'live'} onClick={() => setView('live')}>
            Live <span className="source-count">{liveAlarms.length}</span>
          </button>
          <button type="button" aria-pressed={view === 'historical'} onClick={() => setView('historical')}>
            Historical <span className="source-count">{historicalTotal}</span>
          </button>
          <button
            type="button"
            className="notification-refresh"
            title="Refresh historical alarms"
            aria-label="Refresh historical alarms"
            disabled={history.loading}
            onClick={() => void fetchData({ type: 'alarm', days: 30, force: true })}
          >
            <Icon name="refresh" width={16} height={16} />
          </button>
        </div>
        {history.warning && <p className="notification-warning font-12-medium">{history.warning}</p>}
        {view === 'historical' && pager(historicalTotal)}
        {header}
        {view === 'live' ? (
          liveRows.length ? (
            <ul className="notification-rows">
              {liveRows.map((r) => (
                <AlarmRowView key={r.key} row={r} />
              ))}
            </ul>
          ) : (
            <p className="notification-empty font-14-regular">No live notifications.</p>
          )
        ) : historyRows.length ? (
          <ul className="notification-rows">
            {historyRows.map((r) => (
              <AlarmRowView key={r.key} row={r} />
            ))}
          </ul>
        ) : (
          <p className="notification-empty font-14-regular">
            {history.loading
              ? 'Loading historical alarms…'
              : pageAnswer
                ? 'No historical alarms found.'
                : 'No history loaded yet.'}
          </p>
        )}
      </>
    );
  } else if (!lists.length) {
    body = <p className="notification-empty font-14-regular">No active notifications.</p>;
  } else {
    body = (
      <>
        {header}
        {lists.map((group) => {
          const open =
            expanded.has(group.groupId) ||
            group.devices.some((d) => d.alarms.some((a) => selected === `${d.deviceId}:${String(a.id)}`));
          const count = group.devices.reduce((n, d) => n + d.alarms.length, 0);
          const devices = group.devices.length;
          return (
            <section key={group.groupId} className="notification-group">
              <button
                type="button"
                className="notification-group-header font-14-semibold"
                aria-expanded={open}
                onClick={() =>
                  setExpanded((current) => {
                    const next = new Set(current);
                    if (next.has(group.groupId)) next.delete(group.groupId);
                    else next.add(group.groupId);
                    return next;
                  })
                }
              >
                <span>{group.groupName}</span>
                <span className="font-12-regular">{`${devices} Device${devices === 1 ? '' : 's'}  |  ${count}`}</span>
              </button>
              {open && (
                <ul className="notification-rows">
                  {group.devices.flatMap((d) =>
                    sortEntries(d.alarms, sort)
                      .slice(0, PAGE_SIZE)
                      .map((a) => {
                        const row = liveRow(d.deviceId, a);
                        return <AlarmRowView key={row.key} row={row} />;
                      }),
                  )}
                </ul>
              )}
            </section>
          );
        })}
      </>
    );
  }

  return (
    <section className="main-content notifications-page" aria-label="Notifications">
      <header className="notifications-header">
        <h2 className="font-20-semibold">{title}</h2>
        {scope === 'unit' && (
          <button
            type="button"
            className="notification-export font-14-medium"
            disabled={!mayExport || exportCount === 0}
            title={!mayExport ? 'Permission denied' : exportCount === 0 ? 'No data to export' : undefined}
            onClick={() => setExportOpen(true)}
          >
            Export
          </button>
        )}
      </header>
      <NotificationFigures
        figures={figures}
        unitScope={scope === 'unit'}
        hour24={hour24}
        tooltips={preferences.showTooltips}
      />
      <NotificationFiltersBar scope={scope} filters={filters} availableDays={days} onChange={setFilters} />
      <div className="notification-list">{body}</div>
      {history.loading && (
        <div className="notifications-loading" role="status" aria-label="Loading notifications">
          <div className="aurora-spinner" />
        </div>
      )}
      {exportOpen && scope === 'unit' && (
        <LogCsvExportModal
          title="Export Notifications"
          fileNamePrefix={exportPrefix(labelOf(deviceId), otgUnit, storedNickname(deviceId))}
          initialRange={filters.range}
          data={
            pageAnswer
              ? undefined
              : { kind: 'notifications', rows: exportRows as unknown as Record<string, unknown>[] }
          }
          history={
            pageAnswer && history.generation
              ? {
                  deviceId,
                  kind: 'alarm',
                  generation: history.generation.generation,
                  days: exportDays,
                  sort: 'time',
                  direction: 'desc',
                  use24HourTime: hour24,
                  additionalNotifications: exportRows as unknown as Record<string, unknown>[],
                }
              : undefined
          }
          onClose={() => setExportOpen(false)}
        />
      )}
    </section>
  );
}
