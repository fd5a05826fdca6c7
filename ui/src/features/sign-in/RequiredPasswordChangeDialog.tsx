import { useState } from 'react';
import { OverlayDialog } from '../../components/dialogs/OverlayDialog';
import { corvaneAuth } from '../../lib/auth/corvane-auth';
import { newPasswordError } from '../../lib/auth/credential-rules';
import type { PendingPasswordChange } from '../../lib/groups/useGroups';
import { auditLog } from '../../lib/unit-client/audit-log';
import { NewPasswordForm, type NewPassword } from './DialogParts';
import { useFormError } from './form-error';

// The unit answered a sign-in with "change your password first": the dialog cannot be
// dismissed until the new password is set.

export function RequiredPasswordChangeDialog({
  pending,
  onChanged,
}: {
  pending: PendingPasswordChange | null;
  onChanged: (pending: PendingPasswordChange) => void;
}) {
  const [busy, setBusy] = useState(false);
  const error = useFormError();
  const fail = (text: string) => error.show(text, text);

  const update = async ({ password, confirmation, showErrors, clear }: NewPassword) => {
    if (busy) return;
    if (!pending) return fail('No password change request found');
    showErrors();
    const invalid = newPasswordError(password, confirmation);
    if (invalid) return fail(invalid);
    error.clear();
    setBusy(true);
    try {
      await corvaneAuth.changePassword(pending.ip, pending.currentPassword, password);
      await auditLog.recordUserAction(pending.ip, 'Password Reset (required)', pending.username);
      await corvaneAuth.signOut(pending.ip);
      clear();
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
      <NewPasswordForm
        busy={busy}
        busyText="Updating password..."
        error={error}
        onSubmit={(entered) => void update(entered)}
      />
    </OverlayDialog>
  );
}
