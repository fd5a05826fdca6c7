import { useEffect, useRef, useState } from 'react';
import {
  INTERVAL_LEVELS,
  filterIntervals,
  intervalDate,
  intervalTime,
  type IntervalLevel,
  type NotificationInterval,
} from '../../lib/alarms/alarm-intervals';
import { Icon } from '../icons/Icon';
import { Pager } from '../pager/Pager';
import './trend-alarm-panel.css';

// The Trend Logs page's side panel of notifications in the shown range: level chips, a
// search, 100 rows a page; a picked row is drawn on the graphs while the switch is on.

export const PANEL_PAGE_SIZE = 100;
const OUTSIDE_RANGE =
  'This notification occurred outside of data collection range and may not be visible on the graph.';
const LEVEL_CLASS: Record<IntervalLevel, string> = { Warning: 'warning', Alarm: 'alarm', Fault: 'fault' };

function InfoTip({ interval, beforeRange }: { interval: NotificationInterval; beforeRange: boolean }) {
  const [open, setOpen] = useState(false);
  const [below, setBelow] = useState(false);
  const icon = useRef<HTMLSpanElement>(null);
  const show = () => {
    const box = icon.current?.getBoundingClientRect();
    setBelow(Boolean(box && box.top < 150 && window.innerHeight - box.bottom > box.top));
    setOpen(true);
  };
  return (
    <span
      ref={icon}
      className={`interval-info${beforeRange ? ' outside-range' : ''}`}
      onMouseEnter={show}
      onMouseLeave={() => setOpen(false)}
      onFocus={show}
      onBlur={() => setOpen(false)}
      tabIndex={0}
      aria-label={`About ${interval.name}`}
    >
      <Icon name="info" width={14} height={14} />
      {open && (
        <span className={`interval-tooltip ${below ? 'below' : 'above'}`} role="tooltip">
          <span className={`interval-tooltip-name alarm-level-${LEVEL_CLASS[interval.level]}`}>
            <Icon name="alert" width={12} height={12} /> {interval.name}
          </span>
          <span>Set: {intervalTime(interval.setMs)}</span>
          {interval.resetMs !== null && <span>Reset: {intervalTime(interval.resetMs)}</span>}
          {interval.description && <span>{interval.description}</span>}
          {beforeRange && <span className="interval-outside">{OUTSIDE_RANGE}</span>}
        </span>
      )}
    </span>
  );
}

export interface TrendAlarmPanelProps {
  open: boolean;
  onClose: () => void;
  /** The intervals that overlap the shown range. */
  intervals: readonly NotificationInterval[];
  selectedId: string | null;
  onSelect: (id: string | null) => void;
  showOnGraphs: boolean;
  onShowOnGraphs: (show: boolean) => void;
  /** The first data time of the shown range. */
  rangeStartMs: number | null;
  loading?: boolean;
  onRefresh?: () => void;
}

export function TrendAlarmPanel({
  open,
  onClose,
  intervals,
  selectedId,
  onSelect,
  showOnGraphs,
  onShowOnGraphs,
  rangeStartMs,
  loading = false,
  onRefresh,
}: TrendAlarmPanelProps) {
  const [levels, setLevels] = useState<readonly IntervalLevel[]>(INTERVAL_LEVELS);
  const [search, setSearch] = useState('');
  const [page, setPage] = useState(0);
  const list = useRef<HTMLUListElement>(null);
  const filtered = filterIntervals(intervals, levels, search);
  const filteredKey = filtered.map((i) => i.id).join('\n');

  useEffect(() => setPage(0), [filteredKey]);
  useEffect(() => {
    if (list.current) list.current.scrollTop = 0;
  }, [page]);

  if (!open) return null;
  const shown = filtered.slice(page * PANEL_PAGE_SIZE, (page + 1) * PANEL_PAGE_SIZE);
  const last = Math.min(filtered.length, (page + 1) * PANEL_PAGE_SIZE);

  return (
    <div className="trend-alarm-root">
      <div className="trend-alarm-backdrop" onClick={onClose} />
      <aside className="trend-alarm-panel" aria-label="Notifications">
        <header className="trend-alarm-header">
          <h2 className="font-18-semibold">Notifications</h2>
          {onRefresh && (
            <button
              type="button"
              title={loading ? 'Loading notifications…' : 'Refresh notifications'}
              aria-label={loading ? 'Loading notifications…' : 'Refresh notifications'}
              disabled={loading}
              onClick={onRefresh}
            >
              <Icon name="refresh" width={16} height={16} />
            </button>
          )}
          <button type="button" aria-label="Close" onClick={onClose}>
            <Icon name="close" width={16} height={16} />
          </button>
        </header>
        <div className="trend-alarm-controls">
          <label className="font-12-medium">
            <input
              type="checkbox"
              checked={showOnGraphs}
              onChange={(e) => onShowOnGraphs(e.target.checked)}
            />
            Show selected on graphs
          </label>
          <button type="button" title="Clear selection" disabled={!selectedId} onClick={() => onSelect(null)}>
            Clear
          </button>
        </div>
        <input
          type="search"
          className="filter-search font-14-regular"
          placeholder="Search Notification Name"
          aria-label="Search Notification Name"
          value={search}
          onChange={(e) => setSearch(e.target.value)}
        />
        <div className="trend-alarm-chips" role="group" aria-label="Levels">
          {INTERVAL_LEVELS.map((level) => (
            <button
              key={level}
              type="button"
              className={`trend-alarm-chip alarm-level-${LEVEL_CLASS[level]}`}
              aria-pressed={levels.includes(level)}
              onClick={() =>
                setLevels((on) => (on.includes(level) ? on.filter((l) => l !== level) : [...on, level]))
              }
            >
              {level}
            </button>
          ))}
        </div>
        <div className="trend-alarm-headings font-12-semibold">
          <span>Alert</span>
          <span>Date</span>
        </div>
        {shown.length === 0 ? (
          <p className="chart-empty font-12-regular">No alarms in this window.</p>
        ) : (
          <ul className="trend-alarm-list" ref={list}>
            {shown.map((interval) => {
              const before = rangeStartMs !== null && interval.setMs < rangeStartMs;
              return (
                <li key={interval.id}>
                  <button
                    type="button"
                    className={`trend-alarm-row${interval.id === selectedId ? ' selected' : ''}`}
                    aria-pressed={interval.id === selectedId}
                    onClick={() => onSelect(interval.id === selectedId ? null : interval.id)}
                  >
                    <span className={`alarm-level-${LEVEL_CLASS[interval.level]}`}>
                      <Icon name="alert" title={interval.level} width={14} height={14} />
                    </span>
                    <span className="trend-alarm-name font-12-medium">{interval.name}</span>
                    <span className="trend-alarm-dates font-10-regular">
                      <span>Set: {intervalDate(interval.setMs)}</span>
                      {interval.resetMs !== null && <span>Reset: {intervalDate(interval.resetMs)}</span>}
                    </span>
                  </button>
                  <InfoTip interval={interval} beforeRange={before} />
                </li>
              );
            })}
          </ul>
        )}
        {filtered.length > PANEL_PAGE_SIZE && (
          <Pager
            first={page * PANEL_PAGE_SIZE + 1}
            last={last}
            total={filtered.length}
            onPrev={() => setPage((p) => p - 1)}
            onNext={() => setPage((p) => p + 1)}
          />
        )}
      </aside>
    </div>
  );
}
