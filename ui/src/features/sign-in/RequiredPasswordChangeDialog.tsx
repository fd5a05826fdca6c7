import { useState } from 'react';
import { OverlayDialog } from '../../components/dialogs/OverlayDialog';
import { PasswordField, PasswordRequirements } from '../../components/fields/CountedField';
import { corvaneAuth } from '../../lib/auth/corvane-auth';
import { FIELD_LIMITS, newPasswordError, passwordRequirements } from '../../lib/auth/credential-rules';
import type { PendingPasswordChange } from '../../lib/groups/useGroups';
import { auditLog } from '../../lib/unit-client/audit-log';
import { FormErrorLine, passwordFieldError, useFormError } from './form-error';

// The unit answered a sign-in with "change your password first": the dialog cannot be
// dismissed until the new password is set.

export function RequiredPasswordChangeDialog({
  pending,
  onChanged,
}: {
  pending: PendingPasswordChange | null;
  onChanged: (pending: PendingPasswordChange) => void;
}) {
  const [password, setPassword] = useState('');
  const [confirmation, setConfirmation] = useState('');
  const [showErrors, setShowErrors] = useState(false);
  const [busy, setBusy] = useState(false);
  const error = useFormError();
  const fail = (text: string) => error.show(text, text);

  const update = async () => {
    if (busy) return;
    if (!pending) return fail('No password change request found');
    setShowErrors(true);
    const invalid = newPasswordError(password, confirmation);
    if (invalid) return fail(invalid);
    error.clear();
    setBusy(true);
    try {
      await corvaneAuth.changePassword(pending.ip, pending.currentPassword, password);
      await auditLog.recordUserAction(pending.ip, 'Password Reset (required)', pending.username);
      await corvaneAuth.signOut(pending.ip);
      setPassword('');
      setConfirmation('');
      onChanged(pending);
    } catch (thrown) {
      error.show(thrown, 'Failed to update password');
    } finally {
      setBusy(false);
    }
  };

  return (
    <OverlayDialog
      title="Password Change Required"
      description={
        <>
          Your password must be changed before continuing. Please set a new password for{' '}
          <strong>{pending?.username || 'your account'}</strong> on{' '}
          <strong>{pending?.ip || 'this device'}</strong>.
        </>
      }
    >
      <ul className="dialog-hints font-14-regular">
        <li>Your password has expired or needs to be changed for security reasons.</li>
        <li>After updating your password, you will be prompted to re-sign in with your new credentials.</li>
      </ul>
      <form
        className="dialog-form"
        onSubmit={(event) => {
          event.preventDefault();
          void update();
        }}
      >
        <PasswordField
          label="New Password"
          value={password}
          limit={FIELD_LIMITS.password}
          autoFocus
          onValue={setPassword}
        />
        {passwordFieldError(error) && (
          <p className="dialog-error font-12-regular">{passwordFieldError(error)}</p>
        )}
        <PasswordField
          label="Confirm New Password"
          value={confirmation}
          limit={FIELD_LIMITS.password}
          onValue={setConfirmation}
        />
        <PasswordRequirements
          lines={passwordRequirements(password, confirmation, { withMatch: true, showErrors })}
        />
        {busy && (
          <p className="dialog-busy font-14-regular" role="status">
            Updating password...
          </p>
        )}
        <FormErrorLine error={error} passwordAtField />
        <div className="dialog-actions">
          <button type="submit" className="dialog-button primary" disabled={busy || error.blocked}>
            Update Password
          </button>
        </div>
      </form>
    </OverlayDialog>
  );
}
