import { useRef, useState, type ReactNode } from 'react';

// The buttons of the configuration pages: they react when pressed (mouse down or touch
// start), not on release, show a pressed state until let go, and are blind for 50 ms
// afterwards. A touch is not handled again by the mouse events that follow it.

const TOUCH_MOUSE_GAP_MS = 50;
const PRESS_LOCK_MS = 50;
const NAVIGATION_DEBOUNCE_MS = 250;
let lastNavigationAt = 0;

export interface PressButtonProps {
  onPress: () => void;
  children: ReactNode;
  className?: string;
  disabled?: boolean;
  /** A navigation action: a second one within 250 ms, from any page, is ignored. */
  navigation?: boolean;
  label?: string;
  /** Shown greyed but still pressable (the page answers the press). */
  dimmed?: boolean;
}

export function PressButton({
  onPress,
  children,
  className = '',
  disabled,
  navigation,
  label,
  dimmed,
}: PressButtonProps) {
  const [pressed, setPressed] = useState(false);
  const [locked, setLocked] = useState(false);
  const touchEnded = useRef(0);

  const press = () => {
    if (disabled || locked) return;
    if (navigation) {
      const now = Date.now();
      if (now - lastNavigationAt < NAVIGATION_DEBOUNCE_MS) {
        console.info('Navigation debounced to prevent loops');
        return;
      }
      lastNavigationAt = now;
    }
    setPressed(!dimmed);
    setLocked(true);
    setTimeout(() => {
      setLocked(false);
      setPressed(false);
    }, PRESS_LOCK_MS);
    onPress();
  };
  const release = () => setPressed(false);

  return (
    <button
      type="button"
      className={`config-press ${className}${pressed ? ' pressed' : ''}${dimmed ? ' dimmed' : ''}`}
      disabled={disabled}
      aria-disabled={dimmed || undefined}
      aria-label={label}
      onMouseDown={(e) => {
        if (e.button !== 0 || Date.now() - touchEnded.current < TOUCH_MOUSE_GAP_MS) return;
        press();
      }}
      onTouchStart={press}
      onMouseUp={release}
      onMouseLeave={release}
      onTouchEnd={() => {
        touchEnded.current = Date.now();
        release();
      }}
      onTouchCancel={release}
      onTouchMove={release}
      onKeyDown={(e) => {
        if (e.key === 'Enter' || e.key === ' ') {
          e.preventDefault();
          press();
        }
      }}
    >
      {children}
    </button>
  );
}
