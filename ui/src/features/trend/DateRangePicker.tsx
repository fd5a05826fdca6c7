import { useEffect, useMemo, useRef, useState } from 'react';
import { TimeSelector } from '../../components/fields/TimeSelector';
import { Icon } from '../../components/icons/Icon';
import { MonthCalendar } from './MonthCalendar';
import { applyChoice, clickDay, fullRange, rangeLabel, type DateRange, type DayChoice } from './date-range';

// The range control of the Trend Logs page: a button with the chosen range and a panel
// with a month calendar of the available days and, for one day, a start and end time.

const TIME_COLUMNS = ['Hour', 'Min', 'AM/PM'] as const;

/** A 12-hour time field over a "HH:MM" (24-hour) value. */
function TimeField({
  label,
  value,
  disabled,
  onChange,
}: {
  label: string;
  value: string;
  disabled: boolean;
  onChange: (v: string) => void;
}) {
  return (
    <div className="trend-time-field">
      <span className="font-12-medium">{label}</span>
      <TimeSelector
        label={label}
        value={value}
        disabled={disabled}
        onChange={onChange}
        use24Hour={false}
        placeholder="--:-- --"
        columns={TIME_COLUMNS}
        messages={false}
      />
    </div>
  );
}

export function DateRangePicker({
  value,
  availableDays,
  use24h,
  onChange,
}: {
  value: DateRange;
  availableDays: readonly string[];
  use24h: boolean;
  onChange: (range: DateRange) => void;
}) {
  const [open, setOpen] = useState(false);
  const [choice, setChoice] = useState<DayChoice>({ first: null, last: null });
  const [startTime, setStartTime] = useState('00:00');
  const [endTime, setEndTime] = useState('23:59');
  const root = useRef<HTMLDivElement>(null);
  const available = useMemo(() => new Set(availableDays), [availableDays]);

  useEffect(() => {
    if (!open) return;
    const onDown = (e: MouseEvent) => !root.current?.contains(e.target as Node) && setOpen(false);
    document.addEventListener('mousedown', onDown);
    return () => document.removeEventListener('mousedown', onDown);
  }, [open]);

  const oneDay = !!choice.first && (!choice.last || choice.last === choice.first);
  const apply = () => {
    const result = applyChoice(choice, startTime, endTime);
    if ('error' in result) {
      window.alert(result.error);
      return;
    }
    onChange(result.range);
    setOpen(false);
  };
  const clear = () => {
    setStartTime('00:00');
    setEndTime('23:59');
    setChoice({ first: availableDays[0] ?? null, last: availableDays[availableDays.length - 1] ?? null });
    onChange(fullRange(availableDays, 999));
    setOpen(false);
  };
  const inChoice = (day: string) =>
    !!choice.first && day >= choice.first && day <= (choice.last ?? choice.first);
  return (
    <div className="trend-range" ref={root}>
      <button
        type="button"
        className="trend-range-button"
        aria-expanded={open}
        onClick={() => setOpen((o) => !o)}
      >
        <Icon name="calendar" width={16} height={16} /> {rangeLabel(value, use24h)}
      </button>
      {open && (
        <div className="trend-range-panel" role="dialog" aria-label="Select Date Range">
          <header>
            <h3 className="font-14-semibold">Select Date Range</h3>
            <button type="button" aria-label="Close" onClick={() => setOpen(false)}>
              ×
            </button>
          </header>
          <div className="trend-range-times">
            <TimeField label="Start Time" value={startTime} disabled={!oneDay} onChange={setStartTime} />
            <TimeField label="End Time" value={endTime} disabled={!oneDay} onChange={setEndTime} />
          </div>
          {!oneDay && <p className="font-12-regular">Time selection available for single-day ranges only</p>}
          <MonthCalendar
            opensOn={availableDays[availableDays.length - 1]}
            available={available}
            isChosen={inChoice}
            onDay={(day) => setChoice((c) => clickDay(c, day))}
          />
          <footer>
            <button type="button" onClick={clear}>
              Clear
            </button>
            <button type="button" className="primary" disabled={!choice.first} onClick={apply}>
              Apply
            </button>
          </footer>
        </div>
      )}
    </div>
  );
}
