import { useState } from 'react';
import { PasswordField } from '../../components/fields/CountedField';
import { corvaneAuth } from '../../lib/auth/corvane-auth';
import type { UnitUser } from '../../lib/auth/unit-user';
import { auditLog } from '../../lib/unit-client/audit-log';
import { FormErrorLine } from '../sign-in/form-error';
import { type Shared, SubmitForm } from './edit-user-parts';

// The edit overlay's view that turns two-factor authentication off.

export function Disable2faView({
  ip,
  user,
  self,
  saving,
  attempt,
  error,
  toast,
  back,
  onUserChanged,
}: Shared & { onUserChanged: (u: UnitUser) => void }) {
  const [password, setPassword] = useState('');
  const submit = async () => {
    if (!password) return error.show(new Error('Password is required'), 'Password is required');
    if (!ip || !user)
      return error.show(new Error('No device or user selected'), 'No device or user selected');
    const failure = await attempt(async () => {
      if (self) {
        await corvaneAuth.disable2fa(ip, password);
        void auditLog.recordUserAction(ip, '2FA Disabled', user.username);
        toast.success('Two-factor authentication disabled successfully');
      } else {
        await corvaneAuth.adminReset2fa(ip, user.username, password);
        void auditLog.recordUserAction(ip, '2FA Reset', user.username);
        toast.success(`Two-factor authentication disabled for ${user.username}`);
      }
      back();
      const fresh = await corvaneAuth.getUser(ip, user.username).catch(() => null);
      if (fresh) onUserChanged(fresh);
    });
    if (failure) {
      error.show(failure, 'Failed to disable 2FA');
    }
  };
  return (
    <SubmitForm onSubmit={submit}>
      <p className="font-14-regular">
        <strong>Warning:</strong> This will permanently remove{' '}
        {self ? (
          'the current '
        ) : (
          <>
            <strong>{user.username}&apos;s</strong>{' '}
          </>
        )}
        two-factor authentication setup. If you re-enable 2FA later, you will need to scan a new QR code and
        reconfigure your authenticator app from scratch.
      </p>
      <PasswordField
        label={self ? 'Your Password' : 'Admin Password'}
        reveals="password"
        value={password}
        placeholder="Enter password"
        onValue={setPassword}
      />
      <FormErrorLine error={error} />
      <div className="dialog-actions">
        <button type="button" className="dialog-button" disabled={saving} onClick={back}>
          Cancel
        </button>
        <button
          type="submit"
          className="dialog-button primary"
          disabled={saving || !password || error.blocked}
        >
          {saving ? 'Disabling...' : 'Disable 2FA'}
        </button>
      </div>
    </SubmitForm>
  );
}
