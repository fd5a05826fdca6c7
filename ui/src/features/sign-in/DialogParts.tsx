import { useState } from 'react';
import { PasswordField, PasswordRequirements } from '../../components/fields/CountedField';
import { FIELD_LIMITS, passwordRequirements } from '../../lib/auth/credential-rules';
import { FormErrorLine, passwordFieldError, type FormError } from './form-error';

// Pieces the sign-in dialogs share: the busy line, the buttons, the new-password form.

export function BusyLine({ text }: { text: string }) {
  return (
    <p className="dialog-busy font-14-regular" role="status">
      {text}
    </p>
  );
}

/** A plain error text of a dialog, when there is one. */
export function ErrorLine({ text }: { text: string | null }) {
  if (!text) return null;
  return (
    <p className="dialog-error font-14-regular" role="alert">
      {text}
    </p>
  );
}

/** Cancel (when the dialog can be left) and the submit button (when it has one), both held while busy. */
export function DialogButtons({
  busy,
  blocked = false,
  submitLabel,
  onCancel,
}: {
  busy: boolean;
  blocked?: boolean;
  submitLabel?: string;
  onCancel?: () => void;
}) {
  return (
    <div className="dialog-actions">
      {onCancel && (
        <button type="button" className="dialog-button" disabled={busy} onClick={onCancel}>
          Cancel
        </button>
      )}
      {submitLabel && (
        <button type="submit" className="dialog-button primary" disabled={busy || blocked}>
          {submitLabel}
        </button>
      )}
    </div>
  );
}

export interface NewPassword {
  password: string;
  confirmation: string;
  /** From now on the requirement list marks what is not met. */
  showErrors: () => void;
  clear: () => void;
}

/** A new password with its confirmation and requirement list; the dialog decides on submit. */
export function NewPasswordForm({
  busy,
  busyText,
  error,
  onSubmit,
}: {
  busy: boolean;
  busyText?: string;
  error: FormError;
  onSubmit: (entered: NewPassword) => void;
}) {
  const [password, setPassword] = useState('');
  const [confirmation, setConfirmation] = useState('');
  const [showErrors, setShowErrors] = useState(false);
  const atField = passwordFieldError(error);
  const submit = () =>
    onSubmit({
      password,
      confirmation,
      showErrors: () => setShowErrors(true),
      clear: () => {
        setPassword('');
        setConfirmation('');
      },
    });
  return (
    <form
      className="dialog-form"
      onSubmit={(event) => {
        event.preventDefault();
        submit();
      }}
    >
      <PasswordField
        label="New Password"
        value={password}
        limit={FIELD_LIMITS.password}
        autoFocus
        onValue={setPassword}
      />
      {atField && <p className="dialog-error font-12-regular">{atField}</p>}
      <PasswordField
        label="Confirm New Password"
        value={confirmation}
        limit={FIELD_LIMITS.password}
        onValue={setConfirmation}
      />
      <PasswordRequirements
        lines={passwordRequirements(password, confirmation, { withMatch: true, showErrors })}
      />
      {busy && busyText && <BusyLine text={busyText} />}
      <FormErrorLine error={error} passwordAtField />
      <DialogButtons busy={busy} blocked={error.blocked} submitLabel="Update Password" />
    </form>
  );
}
