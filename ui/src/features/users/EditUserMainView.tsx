import { useState } from 'react';
import { CountedField } from '../../components/fields/CountedField';
import { corvaneAuth } from '../../lib/auth/corvane-auth';
import { FIELD_LIMITS } from '../../lib/auth/credential-rules';
import { auditLog } from '../../lib/unit-client/audit-log';
import { recoveryStatus, roleChoices, roleKeyOf, type Acting, rightsFor } from '../../lib/users/user-admin';
import { DialogButtons } from '../sign-in/DialogParts';
import { FormErrorLine } from '../sign-in/form-error';
import { type Shared, SubmitForm, text, type View } from './edit-user-parts';

// The main view of the edit overlay: names, username and role, and the ways to the other views.

export function MainView({
  ip,
  user,
  self,
  saving,
  attempt,
  error,
  toast,
  acting,
  rights,
  remaining,
  onView,
  onClose,
  onSaved,
  resign,
}: Shared & {
  acting: Acting;
  rights: ReturnType<typeof rightsFor>;
  remaining: number | null;
  onView: (view: View) => void;
  onClose: () => void;
  onSaved: () => void;
  resign: () => void;
}) {
  const [firstName, setFirstName] = useState(text(user.firstName));
  const [lastName, setLastName] = useState(text(user.lastName));
  const [username, setUsername] = useState(user.username);
  const [role, setRole] = useState(roleKeyOf(user.role));
  const usernameEditable = (acting.role ?? 99) <= 2 && rights.edit;
  const status = recoveryStatus(remaining);

  const save = async () => {
    if (!ip) return error.show(new Error('User data not available'), 'User data not available');
    if (!firstName.trim() || !lastName.trim() || !username.trim())
      return error.show(
        new Error('Please fill out all required fields'),
        'Please fill out all required fields',
      );
    const failure = await attempt(async () => {
      const roleChanged = !self && role !== roleKeyOf(user.role);
      await corvaneAuth.updateUser(ip, {
        username: user.username,
        firstName,
        lastName,
        ...(username !== user.username ? { newUsername: username } : {}),
        ...(roleChanged ? { role } : {}),
      });
      void auditLog.recordUserAction(ip, 'User Updated', username);
      onClose();
      if (self && username !== user.username) {
        toast.success('Username changed successfully. Please re-sign in with your new username.');
        await corvaneAuth.signOut(ip).catch(() => undefined);
        resign();
      } else {
        toast.success('Profile updated successfully');
        onSaved();
      }
    });
    if (failure) {
      error.show(failure, 'Failed to update profile');
    }
  };

  return (
    <SubmitForm onSubmit={save}>
      <CountedField
        label="First Name"
        value={firstName}
        limit={FIELD_LIMITS.firstName}
        onValue={setFirstName}
      />
      <CountedField label="Last Name" value={lastName} limit={FIELD_LIMITS.lastName} onValue={setLastName} />
      <CountedField
        label="Username"
        value={username}
        limit={FIELD_LIMITS.username}
        disabled={!usernameEditable}
        onValue={setUsername}
      />
      {!usernameEditable && <span className="font-12-regular">Only admins can change usernames.</span>}
      {!self && (
        <label className="dialog-field">
          <span className="font-12-medium">Role</span>
          <select
            className="dialog-input"
            value={role}
            disabled={!rights.editRole}
            onChange={(e) => setRole(e.target.value)}
          >
            {roleChoices(acting.role, user.role).map(([key, label]) => (
              <option key={key} value={key}>
                {label}
              </option>
            ))}
          </select>
          {!rights.editRole && (
            <span className="font-12-regular">
              {user.role === 1
                ? 'Startup Admin role cannot be changed.'
                : "You cannot change this user's role."}
            </span>
          )}
        </label>
      )}
      <button type="button" className="users-link font-14-medium" onClick={() => onView('password')}>
        {self ? 'Change Password →' : 'Reset Password →'}
      </button>
      {self && (
        <button type="button" className="users-link font-14-medium" onClick={() => onView('pin')}>
          Set / Reset PIN →
        </button>
      )}
      {self && user.role !== 1 && (
        <section className="users-section">
          <h4 className="font-14-medium">Recovery Codes</h4>
          <p className="font-12-regular">
            Recovery codes are backup codes that allow you to access your account if you lose access to your
            two-factor authentication device.
          </p>
          <ul className="font-12-regular">
            <li>Each code can only be used once</li>
            <li>Store them in a secure location</li>
            <li>Generating new codes will invalidate any existing codes</li>
          </ul>
          <p className={`font-12-regular${status.warning ? ' users-warning' : ''}`}>{status.text}</p>
          <button type="button" className="users-link font-14-medium" onClick={() => onView('codes')}>
            Generate Recovery Codes →
          </button>
        </section>
      )}
      {user.has2fa && (
        <section className="users-section">
          <h4 className="font-14-medium">
            Two Factor Authentication <span className="users-badge">Enabled</span>
          </h4>
          <p className="font-12-regular">
            If your authenticator app is no longer needed, you can disable 2FA for your account.
          </p>
          <button type="button" className="dialog-button" onClick={() => onView('disable2fa')}>
            Disable 2FA
          </button>
        </section>
      )}
      <FormErrorLine error={error} />
      <DialogButtons
        busy={saving}
        blocked={error.blocked}
        submitLabel={saving ? 'Saving...' : 'Save Changes'}
        onCancel={onClose}
      />
    </SubmitForm>
  );
}
