import { useId, useState, type InputHTMLAttributes, type ReactNode } from 'react';
import type { Requirement } from '../../lib/auth/credential-rules';

// Labelled inputs of the sign-in and account forms. A counted field shows its length
// against the limit once it holds text and says so when the limit is reached; the
// input itself refuses more.

type InputProps = Omit<InputHTMLAttributes<HTMLInputElement>, 'onChange' | 'value'>;

export interface CountedFieldProps extends InputProps {
  label: string;
  value: string;
  /** Without a limit the field shows no counter. */
  limit?: number;
  onValue: (value: string) => void;
  /** Placed after the input, inside its row (the show/hide button). */
  trailing?: ReactNode;
}

export function CountedField({ label, value, limit, onValue, trailing, ...input }: CountedFieldProps) {
  const id = useId();
  return (
    <label className="dialog-field" htmlFor={id}>
      <span id={`${id}-label`} className="font-12-medium">
        {label}
      </span>
      <span className="dialog-input-row">
        <input
          {...input}
          id={id}
          aria-labelledby={`${id}-label`}
          className="dialog-input font-14-regular"
          value={value}
          maxLength={limit}
          onChange={(event) => onValue(limit ? event.target.value.slice(0, limit) : event.target.value)}
        />
        {limit !== undefined && value !== '' && (
          <span className="dialog-counter font-12-regular" aria-hidden="true">
            {value.length}/{limit}
          </span>
        )}
        {trailing}
      </span>
      {limit !== undefined && value.length >= limit && (
        <span className="dialog-limit font-12-regular">Max Character Limit Reached</span>
      )}
    </label>
  );
}

/**
 * A counted password field with a button that shows or hides the text; the button names
 * what it shows (`reveals`, by default the field's label).
 */
export function PasswordField({
  reveals,
  ...props
}: Omit<CountedFieldProps, 'type' | 'trailing'> & { reveals?: string }) {
  const [shown, setShown] = useState(false);
  const what = reveals ?? props.label;
  const name = shown ? `Hide ${what}` : `Show ${what}`;
  return (
    <CountedField
      {...props}
      type={shown ? 'text' : 'password'}
      autoComplete="off"
      trailing={
        <button
          type="button"
          className="dialog-reveal font-12-medium"
          aria-label={name}
          title={name}
          aria-pressed={shown}
          onClick={() => setShown((v) => !v)}
        >
          {shown ? 'Hide' : 'Show'}
        </button>
      }
    />
  );
}

export function PasswordRequirements({ lines }: { lines: readonly Requirement[] }) {
  return (
    <ul className="requirement-list font-12-regular" aria-label="Password requirements">
      {lines.map((line) => (
        <li key={line.label} className={line.status} data-status={line.status}>
          {line.label}
        </li>
      ))}
    </ul>
  );
}
