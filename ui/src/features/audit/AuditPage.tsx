import { useEffect, useState } from 'react';
import { HourBars } from '../../components/charts/HourBars';
import { DateRangePicker } from '../../components/date-range/DateRangePicker';
import { Icon } from '../../components/icons/Icon';
import { Pager } from '../../components/pager/Pager';
import { storedNickname } from '../../lib/devices/metadata';
import { useHistoricalData } from '../../lib/history/useHistoricalData';
import { useHistoryFailureNotice } from '../../lib/history/useHistoryFailureNotice';
import { LogCsvExportModal } from '../../components/log-export/LogCsvExportModal';
import { useUserPreferences } from '../../lib/preferences/UserPreferencesProvider';
import { EMPTY_RANGE, dayKey, type DayRange } from '../../utils/calendar-days';
import {
  AUDIT_DAYS,
  DEFAULT_AUDIT_SORT,
  auditExportPrefix,
  auditPager,
  auditTimeText,
  averagePerDay,
  nextAuditSort,
  type AuditSort,
} from './audit-rows';
import '../../styles/log-pages.css';

// The Audit Log tab: the change records of the selected unit over the last 30 days,
// loaded, filtered, sorted and paged by the back end's history workspace, with key
// figures, three small charts and the CSV export.

export interface AuditRow {
  rowId?: string;
  changes?: { ptName?: string; payload?: unknown };
  source?: { client?: string; version?: string; user?: string; userRank?: string };
  time?: string;
  date?: string;
}

const SCOPE_NOTE = 'The user and client filters from the Audit Log page are applied to this export.';

const valueText = (value: unknown) =>
  value === undefined || value === null ? '' : typeof value === 'string' ? value : JSON.stringify(value);

function BusiestDays({ days }: { days: { label: string; value: number }[] }) {
  if (!days.length) return <p className="chart-empty font-12-regular">No data available</p>;
  const highest = Math.max(...days.map((d) => d.value), 1);
  return (
    <ul className="day-bars">
      {days.map((day) => (
        <li
          key={day.label}
          className="day-bar-row font-12-medium"
          title={`${day.label}: ${day.value} change(s)`}
        >
          <span className="day-bar-label">{day.label}</span>
          <span className="day-bar-track">
            <span className="day-bar" style={{ width: `${(day.value / highest) * 100}%` }} />
          </span>
          <span className="day-bar-value">{day.value}</span>
        </li>
      ))}
    </ul>
  );
}

export function AuditPage({ deviceId, ipAddress }: { deviceId: string; ipAddress: string }) {
  const { preferences } = useUserPreferences();
  const hour24 = preferences.timeFormat === '24';
  const [sort, setSortState] = useState<AuditSort>(DEFAULT_AUDIT_SORT);
  const [user, setUser] = useState('');
  const [client, setClient] = useState('');
  const [range, setRange] = useState<DayRange>(EMPTY_RANGE);
  const [requested, setRequested] = useState(0);
  const [exportOpen, setExportOpen] = useState(false);
  const loadedKey = deviceId ? `${deviceId}|${ipAddress}` : '';

  const filter = {
    user,
    client,
    startDay: range.startDate ? dayKey(range.startDate) : null,
    endDay: range.startDate ? dayKey(range.endDate ?? range.startDate) : null,
  };
  const history = useHistoricalData<AuditRow>(deviceId || null, ipAddress || null, {
    paged: true,
    page: requested,
    sort: sort.key,
    direction: sort.direction,
    filter,
  });
  useHistoryFailureNotice(history.failure, 'audit');

  const { fetchData } = history;
  useEffect(() => {
    setExportOpen(false);
    setRequested(0);
    if (loadedKey) void fetchData({ type: 'audit', days: AUDIT_DAYS });
  }, [loadedKey, fetchData]);

  // Any change of what is shown starts again at the first page.
  const filterKey = JSON.stringify([filter, sort]);
  useEffect(() => setRequested(0), [filterKey]);

  const page = history.page;
  const total = page?.totalCount ?? 0;
  const pager = auditPager(total, page ? page.page : null, requested);
  const aggregates = page?.aggregates;
  const aggTotal = aggregates?.total ?? total;
  const exportDays = page?.exportDays ?? [];
  const exportable = exportDays.reduce((sum, d) => sum + Number(d.value || 0), 0);
  const filtered = Boolean(user || client || range.startDate);
  const topUser = aggregates?.users?.[0]?.label ?? 'N/A';

  if (!deviceId) {
    return (
      <section className="main-content audit-page" aria-label="Audit Log">
        <h2 className="font-20-semibold">Audit Log</h2>
        <p className="audit-warning font-14-medium">Please select a device to view audit history.</p>
      </section>
    );
  }

  const arrow = (column: AuditSort['key']) =>
    !sort.isDefault && sort.key === column ? (sort.direction === 'asc' ? ' ▲' : ' ▼') : '';

  return (
    <section className="main-content audit-page" aria-label="Audit Log">
      <header className="notifications-header">
        <h2 className="font-20-semibold">Audit Log</h2>
        <div className="audit-actions">
          <button
            type="button"
            className="audit-button font-14-medium"
            disabled={history.loading}
            onClick={() => void fetchData({ type: 'audit', days: AUDIT_DAYS, force: true })}
          >
            <Icon name="refresh" width={14} height={14} /> Refresh
          </button>
          <button
            type="button"
            className="audit-button font-14-medium"
            title={exportable === 0 ? 'No data to export' : 'Export audit log to CSV'}
            disabled={exportable === 0 || history.loading}
            onClick={() => setExportOpen(true)}
          >
            Export
          </button>
        </div>
      </header>
      {history.warning && <p className="notification-warning font-12-medium">{history.warning}</p>}

      <div className="figure-cards">
        <section className="figure-card" aria-label="Total Changes">
          <h3 className="font-12-medium">Total Changes</h3>
          <p className="font-18-semibold">{aggTotal.toLocaleString()}</p>
        </section>
        <section className="figure-card" aria-label="Avg/Day">
          <h3 className="font-12-medium">Avg/Day</h3>
          <p className="font-18-semibold">{averagePerDay(aggTotal)}</p>
        </section>
        <section className="figure-card" aria-label="Most Active User">
          <h3 className="font-12-medium">Most Active User</h3>
          <p className="font-16-semibold" title={topUser}>
            {topUser}
          </p>
        </section>
        <section className="figure-card" aria-label="Busiest Day">
          <h3 className="font-12-medium">Busiest Day</h3>
          <p className="font-16-semibold">{aggregates?.days?.[0]?.label ?? 'N/A'}</p>
        </section>
      </div>
      <div className="figure-charts">
        <section className="figure-chart" aria-label="Daily Activity - Top Busiest Days">
          <h3 className="font-14-semibold">Daily Activity - Top Busiest Days</h3>
          <BusiestDays days={aggregates?.days ?? []} />
        </section>
        <section className="figure-chart" aria-label="Activity by Hour">
          <h3 className="font-14-semibold">Activity by Hour</h3>
          <HourBars hours={aggregates?.hours ?? []} unitWord="change" tooltips={preferences.showTooltips} />
        </section>
        <section className="figure-chart" aria-label="Top 3 Most Changed Points">
          <h3 className="font-14-semibold">Top 3 Most Changed Points</h3>
          {aggregates?.points?.length ? (
            <ol className="ranked-list">
              {aggregates.points.map((point, n) => (
                <li key={point.label} className="ranked-entry font-12-medium">
                  <span className="ranked-rank">#{n + 1}</span>
                  <span className="ranked-label" title={point.label}>
                    {point.label}
                  </span>
                  <span className="ranked-value">{point.value}</span>
                </li>
              ))}
            </ol>
          ) : (
            <p className="chart-empty font-12-regular">No data available</p>
          )}
        </section>
      </div>

      <div className="notification-filters">
        <input
          type="search"
          className="filter-search font-14-regular"
          placeholder="Filter by user..."
          aria-label="Filter by user..."
          value={user}
          onChange={(e) => setUser(e.target.value)}
        />
        <input
          type="search"
          className="filter-search font-14-regular"
          placeholder="Filter by device..."
          aria-label="Filter by device..."
          value={client}
          onChange={(e) => setClient(e.target.value)}
        />
        <DateRangePicker value={range} onChange={setRange} availableDays={page?.dates ?? []} />
        <button
          type="button"
          className="filter-clear font-14-medium"
          disabled={!filtered}
          onClick={() => {
            setUser('');
            setClient('');
            setRange(EMPTY_RANGE);
          }}
        >
          Clear Filters
        </button>
        {total > 0 && (
          <Pager
            first={pager.first}
            last={pager.last}
            total={total}
            busy={history.queryLoading}
            onPrev={() => setRequested(pager.page - 1)}
            onNext={() => setRequested(pager.page + 1)}
          />
        )}
      </div>

      <table className="audit-table">
        <thead>
          <tr className="font-12-semibold">
            <th>
              <button
                type="button"
                className="sort-header"
                onClick={() => setSortState(nextAuditSort(sort, 'changes'))}
              >
                Point Name{arrow('changes')}
              </button>
            </th>
            <th>Value</th>
            <th>Device</th>
            <th>User</th>
            <th>
              <button
                type="button"
                className="sort-header"
                onClick={() => setSortState(nextAuditSort(sort, 'time'))}
              >
                Time{arrow('time')}
              </button>
            </th>
          </tr>
        </thead>
        <tbody>
          {history.data.length ? (
            history.data.map((row, n) => (
              <tr key={row.rowId ?? n} className="font-12-regular">
                <td>{row.changes?.ptName ?? ''}</td>
                <td>{valueText(row.changes?.payload)}</td>
                <td>
                  <div>{row.source?.client ?? ''}</div>
                  <div className="audit-sub">{row.source?.version ?? ''}</div>
                </td>
                <td>
                  <div>{row.source?.user ?? ''}</div>
                  <div
                    className={`audit-sub role-${String(row.source?.userRank ?? '').replace(/\s+/g, '-')}`}
                  >
                    {row.source?.userRank ?? ''}
                  </div>
                </td>
                <td>{auditTimeText(String(row.time ?? ''), hour24)}</td>
              </tr>
            ))
          ) : (
            <tr>
              <td colSpan={5} className="notification-empty font-14-regular">
                {history.loading
                  ? 'Loading audit data...'
                  : page
                    ? 'No audit entries found.'
                    : 'No history loaded yet.'}
              </td>
            </tr>
          )}
        </tbody>
      </table>
      {history.loading && (
        <div className="notifications-loading" role="status" aria-label="Loading audit data">
          <div className="aurora-spinner" />
        </div>
      )}
      {exportOpen && history.generation && (
        <LogCsvExportModal
          title="Export Audit Log"
          fileNamePrefix={auditExportPrefix(deviceId, storedNickname(deviceId))}
          initialRange={range}
          scopeNote={user || client ? SCOPE_NOTE : undefined}
          history={{
            deviceId,
            kind: 'audit',
            generation: history.generation.generation,
            days: exportDays,
            filter: { user, client },
            sort: sort.key,
            direction: sort.direction,
            use24HourTime: hour24,
          }}
          onClose={() => setExportOpen(false)}
        />
      )}
    </section>
  );
}
