import { useState } from 'react';
import { PasswordField } from '../../components/fields/CountedField';
import { fieldError } from '../../lib/auth/auth-errors';
import { corvaneAuth } from '../../lib/auth/corvane-auth';
import { FIELD_LIMITS, isValidPin, passcodeDigits } from '../../lib/auth/credential-rules';
import { auditLog } from '../../lib/unit-client/audit-log';
import { DialogButtons, ErrorLine } from '../sign-in/DialogParts';
import { FormErrorLine } from '../sign-in/form-error';
import { type Shared, SubmitForm } from './edit-user-parts';

// The edit overlay's PIN view.

export function PinView({
  ip,
  user,
  saving,
  attempt,
  error,
  toast,
  back,
  startupMode,
  resign,
  onClose,
  onSaved,
}: Shared & { startupMode: boolean; resign: () => void; onClose: () => void; onSaved: () => void }) {
  const [pin, setPin] = useState('');
  const [confirmation, setConfirmation] = useState('');
  const [left, setLeft] = useState(false);
  const atField = fieldError(error.auth.error, 'pin');
  const submit = async () => {
    setLeft(true);
    if (!pin || !confirmation)
      return error.show(new Error('Please fill out all fields'), 'Please fill out all fields');
    if (!isValidPin(pin))
      return error.show(new Error('PIN must be exactly 6 digits'), 'PIN must be exactly 6 digits');
    if (pin !== confirmation) return error.show(new Error('PINs must match'), 'PINs must match');
    const failure = await attempt(async () => {
      await corvaneAuth.changePin(ip, { currentPassword: null, currentPin: null, newPin: pin });
      void auditLog.recordUserAction(ip, 'PIN Changed', user.username);
      onClose();
      if (startupMode) {
        toast.success('PIN updated successfully.');
        onSaved();
      } else {
        toast.success('PIN updated successfully. Please re-sign in.');
        resign();
      }
    });
    if (failure) {
      error.show(failure, 'Failed to change PIN');
    }
  };
  const pinText = (value: string) =>
    !value ? null : isValidPin(value) ? null : 'PIN must be exactly 6 digits';
  return (
    <SubmitForm onSubmit={submit}>
      <PasswordField
        label="New PIN"
        reveals="PIN"
        value={pin}
        limit={FIELD_LIMITS.pin}
        placeholder="6-digit PIN"
        inputMode="numeric"
        onValue={(v) => setPin(passcodeDigits(v))}
        onBlur={() => setLeft(true)}
      />
      <ErrorLine text={atField ?? (left ? (!pin ? 'New PIN is required' : pinText(pin)) : null)} />
      <PasswordField
        label="Confirm New PIN"
        reveals="PIN"
        value={confirmation}
        limit={FIELD_LIMITS.pin}
        placeholder="6-digit PIN"
        inputMode="numeric"
        onValue={(v) => setConfirmation(passcodeDigits(v))}
        onBlur={() => setLeft(true)}
      />
      <ErrorLine
        text={
          left
            ? !confirmation
              ? 'Please confirm your PIN'
              : confirmation !== pin
                ? 'PINs do not match'
                : null
            : null
        }
      />
      <FormErrorLine error={error} passwordAtField />
      <DialogButtons
        busy={saving}
        blocked={error.blocked}
        submitLabel={saving ? 'Updating...' : 'Update PIN'}
        onCancel={back}
      />
    </SubmitForm>
  );
}
