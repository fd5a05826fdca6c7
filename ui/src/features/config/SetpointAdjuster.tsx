import { useEffect, useRef, type ReactNode } from 'react';
import type { SetpointEntry } from '../../lib/config/menu-data';
import { shownText, unitLabel } from '../../lib/config/setpoint-values';
import { PressButton } from './PressButton';

// The large adjuster of the selected setpoint: minus, the value (a press opens the pad)
// and plus, repeating every 100 ms while held, with "Save" and "Setpoint Info" below.

const REPEAT_MS = 100;
const TOUCH_MOUSE_GAP_MS = 500;

/** A minus or plus key: one step on press, then one every 100 ms until let go. */
function RepeatKey({
  label,
  disabled,
  onStep,
  children,
}: {
  label: string;
  disabled: boolean;
  onStep: () => void;
  children: ReactNode;
}) {
  const timer = useRef<ReturnType<typeof setInterval> | undefined>(undefined);
  const touchedAt = useRef(0);
  const step = useRef(onStep);
  step.current = onStep;
  const stop = () => {
    clearInterval(timer.current);
    timer.current = undefined;
  };
  useEffect(() => stop, []);
  useEffect(() => {
    if (disabled) stop();
  }, [disabled]);
  const start = () => {
    if (disabled || timer.current) return;
    step.current();
    timer.current = setInterval(() => step.current(), REPEAT_MS);
  };
  return (
    <button
      type="button"
      className="config-press adjust-button"
      aria-label={label}
      disabled={disabled}
      onMouseDown={(e) => {
        // A touch is followed by emulated mouse events: they must not step again.
        if (e.button === 0 && Date.now() - touchedAt.current > TOUCH_MOUSE_GAP_MS) start();
      }}
      onMouseUp={stop}
      onMouseLeave={stop}
      onTouchStart={() => {
        touchedAt.current = Date.now();
        start();
      }}
      onTouchEnd={() => {
        touchedAt.current = Date.now();
        stop();
      }}
      onTouchCancel={stop}
      onKeyDown={(e) => {
        if (e.key === 'Enter' || e.key === ' ') {
          e.preventDefault();
          step.current();
        }
      }}
    >
      {children}
    </button>
  );
}

export function SetpointAdjuster({
  sp,
  current,
  canSave,
  locked,
  readOnly,
  preference,
  onStep,
  onOpenPad,
  onSave,
  onInfo,
}: {
  sp: SetpointEntry;
  /** The pending value, else the shown one. */
  current: number | null;
  canSave: boolean;
  locked: boolean;
  readOnly: boolean;
  preference: 'F' | 'C';
  onStep: (sign: 1 | -1) => void;
  onOpenPad: () => void;
  onSave: () => void;
  onInfo: () => void;
}) {
  const title = sp.setpointFullTitle ?? sp.setpointSmallTitle;
  return (
    <section className="setpoint-adjuster" aria-label={title}>
      <div className="setpoint-adjust-row">
        <RepeatKey label="Decrease" disabled={locked} onStep={() => onStep(-1)}>
          −
        </RepeatKey>
        <PressButton
          className="adjust-value font-20-semibold"
          label="Enter value"
          disabled={locked}
          onPress={onOpenPad}
        >
          {shownText(current)} {current !== null ? unitLabel(sp, preference) : ''}
        </PressButton>
        <RepeatKey label="Increase" disabled={locked} onStep={() => onStep(1)}>
          +
        </RepeatKey>
      </div>
      <p className="font-16-semibold">{title}</p>
      <p className="setpoint-hint font-14-regular">
        {readOnly
          ? 'Read-only: insufficient permissions to edit this setpoint.'
          : 'Click and hold for rapid adjustment, Click center value to use numpad.'}
      </p>
      <div className="setpoint-adjust-row">
        <PressButton className="footer-button" onPress={onInfo}>
          Setpoint Info
        </PressButton>
        <PressButton className="footer-button blue" disabled={locked || !canSave} onPress={onSave}>
          Save
        </PressButton>
      </div>
    </section>
  );
}
