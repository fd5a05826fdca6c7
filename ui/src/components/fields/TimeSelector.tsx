import { useEffect, useId, useRef, useState, type KeyboardEvent } from 'react';
import { parseTypedTime, selectorText } from '../../lib/schedule/time-text';
import './time-selector.css';

// A time field: typed text checked on Enter, Tab or when focus leaves, and a drop-down of
// hours, minutes (steps of 5) and, in 12-hour mode, the period. The schedule dialogs say
// what is wrong with a typed time; a field without messages puts its time back instead.

export interface TimeSelectorProps {
  value: string;
  onChange: (time: string) => void;
  label?: string;
  id?: string;
  disabled?: boolean;
  use24Hour: boolean;
  /** Shown while the box is empty. */
  placeholder?: string;
  /** The drop-down's column headings: hour, minute, period. */
  columns?: readonly [string, string, string];
  /** Whether a refused typed time is explained under the box. */
  messages?: boolean;
}

const COLUMNS = ['Hour', 'Minute', 'Period'] as const;

const pad = (n: number) => String(n).padStart(2, '0');
const MINUTES = Array.from({ length: 12 }, (_, i) => pad(i * 5));

interface Picked {
  hour: number | null;
  minute: number | null;
  pm: boolean;
}

function pickedFrom(value: string): Picked {
  const match = /^(\d{2}):(\d{2})$/.exec(value);
  if (!match) return { hour: null, minute: null, pm: false };
  const hour = Number(match[1]) % 24;
  return { hour, minute: Number(match[2]), pm: hour >= 12 };
}

export function TimeSelector({
  value,
  onChange,
  label = 'Time selector',
  id,
  disabled = false,
  use24Hour,
  placeholder = '--:--',
  columns = COLUMNS,
  messages = true,
}: TimeSelectorProps) {
  const ownId = useId();
  const inputId = id ?? ownId;
  const [text, setText] = useState(selectorText(value, use24Hour));
  const [message, setMessage] = useState<string | null>(null);
  const [open, setOpen] = useState(false);
  const tabbed = useRef(false);
  const root = useRef<HTMLDivElement>(null);

  useEffect(() => setText(selectorText(value, use24Hour)), [value, use24Hour]);

  useEffect(() => {
    if (!open) return;
    const onClick = (event: MouseEvent) => {
      if (root.current && !root.current.contains(event.target as Node)) setOpen(false);
    };
    document.addEventListener('mousedown', onClick);
    return () => document.removeEventListener('mousedown', onClick);
  }, [open]);

  const check = () => {
    if (text === selectorText(value, use24Hour)) return;
    const parsed = parseTypedTime(text, use24Hour);
    if (parsed.ok) {
      setMessage(null);
      onChange(parsed.value);
    } else if (messages) setMessage(parsed.error);
    else setText(selectorText(value, use24Hour));
  };

  const onKeyDown = (event: KeyboardEvent<HTMLInputElement>) => {
    if (event.key === 'Enter') {
      check();
      event.currentTarget.blur();
    } else if (event.key === 'Tab') {
      tabbed.current = true;
      check();
    }
  };

  const picked = pickedFrom(value);
  const pick = (change: Partial<Picked>) => {
    const next = { ...picked, ...change };
    let hour = next.hour;
    let minute = next.minute;
    if (hour === null) hour = use24Hour ? 0 : next.pm ? 12 : 0;
    if (minute === null) minute = 0;
    onChange(`${pad(hour)}:${pad(minute)}`);
    setMessage(null);
  };
  const hours = use24Hour
    ? Array.from({ length: 24 }, (_, h) => h)
    : Array.from({ length: 12 }, (_, i) => i + 1);
  const hourValue = (shown: number) => (use24Hour ? shown : (shown % 12) + (picked.pm ? 12 : 0));
  const shownHour =
    picked.hour === null ? null : use24Hour ? picked.hour : picked.hour % 12 === 0 ? 12 : picked.hour % 12;

  return (
    <div className="time-selector" ref={root}>
      <div className="time-selector-box">
        <input
          id={inputId}
          aria-label={label}
          className="time-selector-input font-14-regular"
          value={text}
          placeholder={placeholder}
          disabled={disabled}
          onChange={(event) => {
            setText(event.target.value);
            setMessage(null);
          }}
          onKeyDown={onKeyDown}
          onBlur={() => {
            if (tabbed.current) {
              tabbed.current = false;
              return;
            }
            check();
          }}
        />
        <button
          type="button"
          className="time-selector-toggle"
          aria-label="Open time selector"
          disabled={disabled}
          onClick={() => setOpen((o) => !o)}
        >
          ▾
        </button>
      </div>
      {message && <div className="time-selector-error font-12-regular">{message}</div>}
      {open && (
        <div className="time-selector-dropdown" role="listbox" aria-label={label}>
          <div className="time-selector-column">
            <div className="time-selector-heading font-12-medium">{columns[0]}</div>
            {hours.map((h) => (
              <button
                type="button"
                key={h}
                className={shownHour === h ? 'selected' : ''}
                onClick={() => pick({ hour: hourValue(h) })}
              >
                {pad(h)}
              </button>
            ))}
          </div>
          <div className="time-selector-column">
            <div className="time-selector-heading font-12-medium">{columns[1]}</div>
            {MINUTES.map((m) => (
              <button
                type="button"
                key={m}
                className={picked.minute === Number(m) ? 'selected' : ''}
                onClick={() => pick({ minute: Number(m) })}
              >
                {m}
              </button>
            ))}
          </div>
          {!use24Hour && (
            <div className="time-selector-column">
              <div className="time-selector-heading font-12-medium">{columns[2]}</div>
              {(['AM', 'PM'] as const).map((period) => (
                <button
                  type="button"
                  key={period}
                  className={picked.hour !== null && picked.pm === (period === 'PM') ? 'selected' : ''}
                  onClick={() => {
                    const pm = period === 'PM';
                    const base = picked.hour === null ? 0 : picked.hour % 12;
                    pick({ hour: base + (pm ? 12 : 0), pm });
                  }}
                >
                  {period}
                </button>
              ))}
            </div>
          )}
        </div>
      )}
    </div>
  );
}
