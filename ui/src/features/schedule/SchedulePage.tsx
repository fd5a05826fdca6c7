import { useCallback, useEffect, useMemo, useState } from 'react';
import { useToastContext } from '../../lib/toasts/toast-context';
import { useSelection } from '../../hooks/selection';
import { invoke, onPageEvent } from '../../lib/bridge';
import { useMqttContext } from '../../lib/connection/MqttProvider';
import { readGroups, type GroupRecord } from '../../lib/groups/records';
import { useUserPreferences } from '../../lib/preferences/UserPreferencesProvider';
import { SCHEDULE_TOPIC, type Schedule, type WeekDay } from '../../lib/schedule/schedule-records';
import { VERSION_TOPIC } from '../../lib/schedule/schedule-writes';
import { formatTime } from '../../lib/schedule/time-text';
import { ClockSection } from './ClockSection';
import { DayEditModal } from './DayEditModal';
import { HolidayCalendarModal } from './HolidayCalendarModal';
import { HolidayPanel } from './HolidayPanel';
import { HolidayQuickScheduleModal } from './HolidayQuickScheduleModal';
import { QuickScheduleModal } from './QuickScheduleModal';
import { TransferScheduleModal } from './TransferScheduleModal';
import { CLOCK_TOPICS, useUnitClock } from './useUnitClock';
import { OWNER, useUnitSchedule, type ScheduleConnection } from './useUnitSchedule';
import { WeeklyTable } from './WeeklyTable';
import { applyHolidaySchedule, removeHoliday, toggleHolidays } from '../../lib/schedule/holidays';
import './schedule.css';

// The Schedule tab: the selected unit's weekly occupancy schedule, its holidays, the
// copy to other units, and the unit's clock.

const TAG = '[SchedulePage]';

type OpenDialog =
  | { kind: 'day'; day: WeekDay; highlight: number | null }
  | { kind: 'quick' }
  | { kind: 'calendar' }
  | { kind: 'holiday-quick'; date: string | null }
  | { kind: 'transfer' }
  | null;

export function SchedulePage() {
  const { selection } = useSelection();
  const { deviceId, ipAddress } = selection;
  const { subscribeToDeviceTopics, unsubscribeFromDeviceTopics, getTopicValue } = useMqttContext();
  const { preferences } = useUserPreferences();
  const use24Hour = preferences.timeFormat === '24';
  const toasts = useToastContext();
  const toast = useMemo(() => ({ success: toasts.showSuccess, error: toasts.showError }), [toasts]);
  const format = useCallback((time: string) => formatTime(time, use24Hour), [use24Hour]);

  const connection = useMemo<ScheduleConnection>(
    () => ({
      subscribe: subscribeToDeviceTopics,
      unsubscribe: unsubscribeFromDeviceTopics,
      liveVersion: (id) => getTopicValue(id, VERSION_TOPIC),
    }),
    [subscribeToDeviceTopics, unsubscribeFromDeviceTopics, getTopicValue],
  );
  const { schedule, loading, error, retry, save } = useUnitSchedule(deviceId, ipAddress, connection);
  const clock = useUnitClock(deviceId, ipAddress, connection, toast);

  const [expanded, setExpanded] = useState<Set<WeekDay>>(new Set());
  const [dialog, setDialog] = useState<OpenDialog>(null);
  const [panelOpen, setPanelOpen] = useState(false);
  const [selectedHoliday, setSelectedHoliday] = useState<string | null>(null);
  const [groups, setGroups] = useState<GroupRecord[]>([]);
  const [states, setStates] = useState<Map<string, boolean>>(new Map());

  useEffect(() => {
    setExpanded(new Set());
    setDialog(null);
    setPanelOpen(false);
    setSelectedHoliday(null);
  }, [deviceId]);

  useEffect(() => {
    let active = true;
    invoke('get_groups')
      .then((answer) => active && setGroups(readGroups(answer)))
      .catch((err) => console.error(`${TAG} groups not loaded`, err));
    invoke<unknown>('get_device_connection_states')
      .then((answer) => {
        const list = typeof answer === 'string' ? JSON.parse(answer) : answer;
        const map = new Map<string, boolean>();
        if (Array.isArray(list))
          for (const pair of list)
            if (Array.isArray(pair) && typeof pair[0] === 'string') map.set(pair[0], pair[1] === true);
        if (active) setStates(map);
      })
      .catch((err) => console.error(`${TAG} connection states not loaded`, err));
    return () => {
      active = false;
    };
  }, []);

  useEffect(
    () =>
      onPageEvent('deviceConnectionChanged', ({ deviceId: changed, connected }) => {
        if (!connected || changed !== deviceId) return;
        console.info(`${TAG} Device ${deviceId.slice(0, 8)}... reconnected, resubscribing all topics`);
        void connection.subscribe(deviceId, [SCHEDULE_TOPIC, ...CLOCK_TOPICS], OWNER);
      }),
    [deviceId, connection],
  );

  const withExceptions = (exceptions: Schedule['Exceptions']) =>
    schedule && { ...schedule, Exceptions: exceptions };

  if (loading)
    return (
      <div className="schedule-page-message font-14-regular">
        {deviceId ? 'Loading schedule...' : 'Select a device to view schedule'}
      </div>
    );
  if (!schedule)
    return (
      <div className="schedule-page-message font-14-regular">
        Error: {error ?? 'Failed to load schedule'}
        {deviceId && (
          <button type="button" className="schedule-button secondary" onClick={retry}>
            Retry
          </button>
        )}
      </div>
    );

  const saveDays = (days: readonly WeekDay[], list: Schedule['Weekly'][WeekDay]) => {
    const weekly = { ...schedule.Weekly };
    for (const day of days) weekly[day] = list;
    setDialog(null);
    void save({ ...schedule, Weekly: weekly });
  };

  return (
    <div className="schedule-page">
      <header className="schedule-header">
        <h2 className="font-20-semibold">Weekly Schedule</h2>
        <div className="schedule-header-actions">
          <button
            type="button"
            className="schedule-button secondary"
            onClick={() => setDialog({ kind: 'transfer' })}
          >
            Transfer
          </button>
          <button
            type="button"
            className="schedule-button secondary"
            onClick={() => setDialog({ kind: 'quick' })}
          >
            Quick Schedule
          </button>
          <button type="button" className="schedule-button secondary" onClick={() => setPanelOpen((o) => !o)}>
            Holidays ({schedule.Exceptions.length})
          </button>
        </div>
      </header>
      {error && (
        <div className="schedule-error font-14-regular" role="alert">
          Error: {error}
          <button type="button" className="schedule-button secondary" onClick={retry}>
            Retry
          </button>
        </div>
      )}
      <WeeklyTable
        schedule={schedule}
        expanded={expanded}
        format={format}
        onToggle={(day) =>
          setExpanded((current) => {
            const next = new Set(current);
            if (next.has(day)) next.delete(day);
            else next.add(day);
            return next;
          })
        }
        onEdit={(day, highlight) => setDialog({ kind: 'day', day, highlight })}
      />
      <ClockSection clock={clock} use24Hour={use24Hour} onError={toast.error} />

      <HolidayPanel
        open={panelOpen}
        exceptions={schedule.Exceptions}
        selected={selectedHoliday}
        format={format}
        onClose={() => {
          setPanelOpen(false);
          setSelectedHoliday(null);
        }}
        onSelect={setSelectedHoliday}
        onAdd={() => setDialog({ kind: 'calendar' })}
        onEdit={(date) => setDialog({ kind: 'holiday-quick', date })}
        onDelete={async (date) => {
          const next = withExceptions(removeHoliday(schedule.Exceptions, date));
          if (!next) return false;
          await save(next);
          setSelectedHoliday(null);
          return true;
        }}
        onQuickSchedule={() => {
          setSelectedHoliday(null);
          setDialog({ kind: 'holiday-quick', date: null });
        }}
        toast={toast}
      />

      {dialog?.kind === 'day' && (
        <DayEditModal
          day={dialog.day}
          periods={schedule.Weekly[dialog.day]}
          highlight={dialog.highlight}
          use24Hour={use24Hour}
          toast={toast}
          onClose={() => setDialog(null)}
          onSave={(list) => saveDays([dialog.day], list)}
        />
      )}
      {dialog?.kind === 'quick' && (
        <QuickScheduleModal
          use24Hour={use24Hour}
          toast={toast}
          onClose={() => setDialog(null)}
          onSave={saveDays}
        />
      )}
      {dialog?.kind === 'calendar' && (
        <HolidayCalendarModal
          existingDates={schedule.Exceptions.map((e) => e.CalendarEntry.Date)}
          toast={toast}
          onClose={() => setDialog(null)}
          onSave={(dates) => {
            setDialog(null);
            setPanelOpen(true);
            void save({ ...schedule, Exceptions: toggleHolidays(schedule.Exceptions, dates) });
          }}
        />
      )}
      {dialog?.kind === 'holiday-quick' && (
        <HolidayQuickScheduleModal
          editing={schedule.Exceptions.find((e) => e.CalendarEntry.Date === dialog.date) ?? null}
          existingDates={schedule.Exceptions.map((e) => e.CalendarEntry.Date)}
          use24Hour={use24Hour}
          toast={toast}
          onClose={() => setDialog(null)}
          onSave={(dates, list, priority) => {
            setDialog(null);
            void save({
              ...schedule,
              Exceptions: applyHolidaySchedule(schedule.Exceptions, dates, list, priority),
            });
          }}
        />
      )}
      {dialog?.kind === 'transfer' && deviceId && (
        <TransferScheduleModal
          open
          sourceId={deviceId}
          schedule={schedule}
          groups={groups}
          connectionStates={states}
          connection={connection}
          toast={toast}
          onClose={() => setDialog(null)}
        />
      )}
    </div>
  );
}
