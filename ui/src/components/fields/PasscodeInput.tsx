import { useEffect, useRef, type ClipboardEvent, type KeyboardEvent } from 'react';
import { passcodeDigits } from '../../lib/auth/credential-rules';

// One box per digit of a one-time code. Typing moves right, Backspace in an empty box
// moves left, the arrows move either way; a paste into the first box fills them all.

export interface PasscodeInputProps {
  value: string;
  onChange: (value: string) => void;
  length?: number;
  autoFocus?: boolean;
  disabled?: boolean;
  onEnter?: () => void;
  label?: string;
}

export function PasscodeInput({
  value,
  onChange,
  length = 6,
  autoFocus = false,
  disabled = false,
  onEnter,
  label = 'Verification code',
}: PasscodeInputProps) {
  const boxes = useRef<(HTMLInputElement | null)[]>([]);
  const digits = Array.from({ length }, (_, i) => value[i] ?? ' ');
  const focus = (index: number) => boxes.current[Math.max(0, Math.min(index, length - 1))]?.focus();

  useEffect(() => {
    if (autoFocus) boxes.current[0]?.focus();
  }, [autoFocus]);

  // The newest value, also between a write and the render that shows it.
  const latest = useRef(value);
  latest.current = value;
  const write = (index: number, digit: string) => {
    const next = Array.from({ length }, (_, i) => latest.current[i] ?? ' ');
    next[index] = digit;
    latest.current = next.join('').trimEnd();
    onChange(latest.current);
  };

  const onInput = (index: number, typed: string) => {
    const digit = typed.replace(/\D/g, '').slice(-1);
    if (!digit) return;
    write(index, digit);
    focus(index + 1);
  };

  const onKeyDown = (index: number, event: KeyboardEvent<HTMLInputElement>) => {
    const { key } = event;
    if (key === 'Enter') {
      onEnter?.();
      return;
    }
    if (key === 'Backspace') {
      event.preventDefault();
      if ((latest.current[index] ?? ' ') === ' ') {
        if (index > 0) {
          write(index - 1, ' ');
          focus(index - 1);
        }
      } else write(index, ' ');
      return;
    }
    if (key === 'ArrowLeft' || key === 'ArrowRight') {
      event.preventDefault();
      focus(index + (key === 'ArrowLeft' ? -1 : 1));
      return;
    }
    const printable = key.length === 1;
    if (!printable || event.ctrlKey || event.metaKey || event.altKey) return;
    // The key decides, whatever the box held before, so fast typing cannot reorder digits.
    event.preventDefault();
    if (/\d/.test(key)) onInput(index, key);
  };

  const onPaste = (index: number, event: ClipboardEvent<HTMLInputElement>) => {
    if (index !== 0) return;
    event.preventDefault();
    const pasted = passcodeDigits(event.clipboardData.getData('text'), length);
    if (!pasted) return;
    onChange(pasted);
    focus(pasted.length);
  };

  return (
    <div className="passcode-input" role="group" aria-label={label}>
      {digits.map((digit, index) => (
        <input
          key={index}
          ref={(el) => {
            boxes.current[index] = el;
          }}
          className="passcode-box"
          inputMode="numeric"
          autoComplete={index === 0 ? 'one-time-code' : 'off'}
          aria-label={`Digit ${index + 1}`}
          disabled={disabled}
          value={digit === ' ' ? '' : digit}
          onChange={(event) => onInput(index, event.target.value)}
          onKeyDown={(event) => onKeyDown(index, event)}
          onPaste={(event) => onPaste(index, event)}
          onFocus={(event) => event.target.select()}
        />
      ))}
    </div>
  );
}
