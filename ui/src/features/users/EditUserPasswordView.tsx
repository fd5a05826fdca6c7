import { useState } from 'react';
import { PasswordField, PasswordRequirements } from '../../components/fields/CountedField';
import { fieldError } from '../../lib/auth/auth-errors';
import { corvaneAuth } from '../../lib/auth/corvane-auth';
import {
  FIELD_LIMITS,
  PASSWORD_RULE_TEXT,
  isValidPassword,
  passwordRequirements,
} from '../../lib/auth/credential-rules';
import { auditLog } from '../../lib/unit-client/audit-log';
import { DialogButtons, ErrorLine } from '../sign-in/DialogParts';
import { FormErrorLine } from '../sign-in/form-error';
import { CredentialsView } from './CredentialsView';
import { failureText, type Shared, SubmitForm } from './edit-user-parts';

// The edit overlay's password view: the own password, or another user's temporary one.

export function PasswordView({
  ip,
  user,
  self,
  saving,
  attempt,
  error,
  toast,
  back,
  resign,
  onClose,
}: Shared & { resign: () => void; onClose: () => void }) {
  const [password, setPassword] = useState('');
  const [confirmation, setConfirmation] = useState('');
  const [left, setLeft] = useState(false);
  const [setFor, setSetFor] = useState<string | null>(null);
  const atField = fieldError(error.auth.error, 'password');

  if (setFor !== null)
    return (
      <CredentialsView
        heading={`Temporary Password Set for ${user.username}`}
        account={{ username: user.username, password: setFor }}
        withUserLine={false}
        toast={toast}
        actionLabel="Back"
        onAction={back}
      />
    );

  const submit = async () => {
    setLeft(true);
    if (self) {
      if (!password || !confirmation)
        return error.show(new Error('Please fill out all fields'), 'Please fill out all fields');
      if (password !== confirmation)
        return error.show(new Error('Passwords must match'), 'Passwords must match');
    }
    if (!isValidPassword(password)) return error.show(new Error(PASSWORD_RULE_TEXT), PASSWORD_RULE_TEXT);
    if (password !== confirmation)
      return error.show(new Error('Passwords must match'), 'Passwords must match');
    const failure = await attempt(async () => {
      if (self) {
        await corvaneAuth.changePassword(ip, null, password);
        void auditLog.recordUserAction(ip, 'Password Changed', user.username);
        toast.success('Password updated successfully. Please re-sign in.');
        onClose();
        resign();
      } else {
        await corvaneAuth.adminSetTemporaryPassword(ip, user.username, password);
        void auditLog.recordUserAction(ip, 'Temporary Password Set', user.username);
        toast.success('Temporary password set');
        setSetFor(password);
      }
    });
    if (failure) {
      error.show(failure, self ? 'Failed to change password' : 'Failed to set temporary password');
      if (!self) toast.error(failureText(failure, 'Failed to set temporary password'));
    }
  };
  const [first, second] = self
    ? ['New Password', 'Confirm New Password']
    : ['Temporary Password', 'Confirm Temporary Password'];
  return (
    <SubmitForm onSubmit={submit}>
      <PasswordField
        label={first}
        value={password}
        limit={FIELD_LIMITS.password}
        onValue={setPassword}
        onBlur={() => setLeft(true)}
      />
      <ErrorLine
        text={
          atField ??
          (left && self && !password
            ? 'New password is required'
            : left && password && !isValidPassword(password)
              ? PASSWORD_RULE_TEXT
              : null)
        }
      />
      <PasswordField
        label={second}
        value={confirmation}
        limit={FIELD_LIMITS.password}
        onValue={setConfirmation}
        onBlur={() => setLeft(true)}
      />
      <ErrorLine
        text={
          left && self && !confirmation
            ? 'Please confirm your password'
            : left && confirmation && confirmation !== password
              ? 'Passwords do not match'
              : null
        }
      />
      <PasswordRequirements
        lines={passwordRequirements(password, confirmation, { withMatch: true, showErrors: left })}
      />
      <FormErrorLine error={error} passwordAtField />
      <DialogButtons
        busy={saving}
        blocked={error.blocked}
        submitLabel={
          self
            ? saving
              ? 'Updating...'
              : 'Update Password'
            : saving
              ? 'Setting...'
              : 'Set Temporary Password'
        }
        onCancel={back}
      />
    </SubmitForm>
  );
}
