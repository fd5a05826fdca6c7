import { useEffect, useRef, useState } from 'react';
import {
  MAX_LENGTH_MESSAGE,
  canSave,
  checkText,
  initialText,
  pressKey,
  savedText,
  type PadKey,
  type PadRules,
} from '../../lib/config/numpad-rules';
import { Shield } from './Shield';

// The on-screen keypad of the configuration pages: no text field, the value is built
// key by key, checked after every key, and handed back only through "Save".

const TAG = '[Numpad]';
const HOLD_MS = 250;
const REPEAT_MS = 70;
const OPEN_SHIELD_MS = 500;
const TOUCH_BLOCK_MS = 300;
const MOUSE_AGAIN_MS = 200;
const ROWS: PadKey[][] = [
  ['1', '2', '3'],
  ['4', '5', '6'],
  ['7', '8', '9'],
  ['-', '0', '.'],
];

export interface NumpadProps extends PadRules {
  setpointSmallTitle?: string;
  value?: unknown;
  onDone: (text: string) => void;
  onRequestClose: () => void;
}

export function Numpad({
  setpointSmallTitle = 'Enter Value',
  value,
  onDone,
  onRequestClose,
  ...rules
}: NumpadProps) {
  const [text, setText] = useState(() => {
    const used = initialText(value);
    console.info(`${TAG} Syncing propValue:`, value, used);
    return used;
  });
  const [refused, setRefused] = useState('');
  const [visible, setVisible] = useState(false);
  const hold = useRef<{ delay?: ReturnType<typeof setTimeout>; repeat?: ReturnType<typeof setInterval> }>({});
  const touch = useRef({ start: 0, end: 0 });
  const message = refused || checkText(text, rules);

  useEffect(() => {
    const timer = setTimeout(() => setVisible(true), 10);
    const timers = hold.current;
    return () => {
      clearTimeout(timer);
      clearTimeout(timers.delay);
      clearInterval(timers.repeat);
    };
  }, []);

  const key = (k: PadKey) => {
    setText((current) => {
      const next = pressKey(current, k, rules);
      setRefused(next.refused ?? '');
      return next.text;
    });
  };
  const backspace = () => {
    setRefused((r) => (r === MAX_LENGTH_MESSAGE ? '' : r));
    setText((t) => t.slice(0, -1));
  };
  const stopHold = () => {
    clearTimeout(hold.current.delay);
    clearInterval(hold.current.repeat);
  };
  const startHold = () => {
    backspace();
    stopHold();
    hold.current.delay = setTimeout(() => {
      hold.current.repeat = setInterval(backspace, REPEAT_MS);
    }, HOLD_MS);
  };

  const save = () => {
    if (message) {
      console.info(`${TAG} Blocked save: error =`, message);
      return;
    }
    if (text === '') {
      console.info(`${TAG} Blocked save: value is empty`);
      return;
    }
    onDone(savedText(text, rules));
    onRequestClose();
  };

  return (
    <div
      className="config-overlay numpad-backdrop"
      onClick={(e) => e.target === e.currentTarget && onRequestClose()}
    >
      <Shield trigger="open" ms={OPEN_SHIELD_MS} zIndex={2000} />
      <section className={`numpad${visible ? ' shown' : ''}`} role="dialog" aria-label={setpointSmallTitle}>
        <h3 className="font-16-semibold">{setpointSmallTitle}</h3>
        <output className="numpad-value font-20-semibold" aria-label="Entered value">
          {text === '' ? ' ' : text}
        </output>
        <p className="numpad-message font-14-regular" role="status">
          {message}
        </p>
        <div className="numpad-keys">
          {ROWS.flat().map((k) => {
            const off = (k === '.' && rules.disableDecimal) || (k === '-' && rules.disableNegative);
            return (
              <button key={k} type="button" className="numpad-key" disabled={off} onClick={() => key(k)}>
                {k}
              </button>
            );
          })}
          <button
            type="button"
            className="numpad-key backspace"
            aria-label="Backspace"
            onMouseDown={(e) => {
              const now = Date.now();
              const recent =
                now - touch.current.start < TOUCH_BLOCK_MS || now - touch.current.end < MOUSE_AGAIN_MS;
              if (e.button !== 0 || recent) return;
              startHold();
            }}
            onMouseUp={stopHold}
            onMouseLeave={stopHold}
            onTouchStart={() => {
              touch.current.start = Date.now();
              startHold();
            }}
            onTouchEnd={() => {
              touch.current.end = Date.now();
              stopHold();
            }}
            onTouchCancel={stopHold}
            onTouchMove={(e) => {
              const point = e.touches[0];
              const box = e.currentTarget.getBoundingClientRect();
              if (
                point &&
                (point.clientX < box.left ||
                  point.clientX > box.right ||
                  point.clientY < box.top ||
                  point.clientY > box.bottom)
              ) {
                stopHold();
              }
            }}
          >
            ⌫
          </button>
          <button type="button" className="numpad-key save" disabled={!canSave(text, message)} onClick={save}>
            Save
          </button>
        </div>
      </section>
    </div>
  );
}
