import { useEffect, useState, type ReactNode } from 'react';
import { OverlayDialog } from '../../components/dialogs/OverlayDialog';
import { CountedField, PasswordField, PasswordRequirements } from '../../components/fields/CountedField';
import { fieldError } from '../../lib/auth/auth-errors';
import { corvaneAuth } from '../../lib/auth/corvane-auth';
import {
  FIELD_LIMITS,
  PASSWORD_RULE_TEXT,
  isValidPassword,
  isValidPin,
  passcodeDigits,
  passwordRequirements,
} from '../../lib/auth/credential-rules';
import type { UnitUser } from '../../lib/auth/unit-user';
import { useConfirm } from '../../components/dialogs/useConfirm';
import { emitPageEvent } from '../../lib/bridge';
import { auditLog } from '../../lib/unit-client/audit-log';
import {
  copyText,
  recoveryCodesText,
  recoveryStatus,
  roleChoices,
  roleKeyOf,
  type Acting,
  rightsFor,
} from '../../lib/users/user-admin';
import { DialogButtons, ErrorLine } from '../sign-in/DialogParts';
import { FormErrorLine, useFormError } from '../sign-in/form-error';
import { CopyButton, CredentialsView, exportText } from './CredentialsView';

// The edit overlay of one account: names, username and role, and the views for a
// password (own or another user's temporary one), the PIN, recovery codes and 2FA.

type View = 'main' | 'password' | 'pin' | 'codes' | 'disable2fa';
type Toast = { success: (text: string) => void; error: (text: string) => void };

const text = (value: unknown) => (typeof value === 'string' ? value : '');
const failureText = (failure: unknown, fallback: string) => {
  const message = (failure as { message?: unknown } | null)?.message;
  return typeof message === 'string' && message ? message : fallback;
};

export interface EditUserDialogProps {
  ip: string;
  deviceId: string;
  user: UnitUser;
  acting: Acting;
  startupMode: boolean;
  toast: Toast;
  onClose: () => void;
  onSaved: () => void;
  onUserChanged: (user: UnitUser) => void;
}

export function EditUserDialog(props: EditUserDialogProps) {
  const { ip, deviceId, user, acting, startupMode, toast } = props;
  const self = user.username === acting.username;
  const rights = rightsFor(acting, user);
  const [view, setView] = useState<View>('main');
  const [saving, setSaving] = useState(false);
  const [remaining, setRemaining] = useState<number | null>(null);
  const error = useFormError();

  useEffect(() => {
    if (!self || user.role === 1) return;
    corvaneAuth
      .remainingOtrc(ip)
      .then((answer) => {
        const count = (answer as { remaining?: unknown; count?: unknown } | null) ?? {};
        const n = typeof answer === 'number' ? answer : Number(count.remaining ?? count.count);
        setRemaining(Number.isFinite(n) ? n : null);
      })
      .catch(() => setRemaining(null));
  }, [ip, self, user.role]);

  const back = () => {
    error.clear();
    setView('main');
  };
  const resign = () => emitPageEvent('trigger-device-resign', { deviceId, ipAddress: ip });
  const name = `${text(user.firstName)} ${text(user.lastName)}`;

  const titles: Record<View, [string, string]> = {
    main: ['Edit Profile', self ? 'Update your profile information' : `Update ${name}'s profile information`],
    password: self
      ? ['Change Password', 'Change your password. You will need to re-sign in afterward.']
      : ['Reset Password', `Set a temporary password for ${user.username} to sign in with.`],
    pin: [
      'Set / Reset PIN',
      startupMode ? 'Change your PIN' : 'Change your PIN. You will need to re-sign in afterward.',
    ],
    codes: ['Recovery Codes', 'Manage your one-time recovery codes for account access'],
    disable2fa: [
      'Disable 2FA',
      self
        ? 'Enter your password to disable two-factor authentication'
        : `Enter your admin password to disable 2FA for ${user.username}`,
    ],
  };
  const [title, description] = titles[view];
  // Runs one change of the account while the dialog shows it busy; the failure, if any.
  const attempt = async (work: () => Promise<void>): Promise<unknown> => {
    setSaving(true);
    error.clear();
    try {
      await work();
      return null;
    } catch (failure) {
      return failure ?? new Error('failed');
    } finally {
      setSaving(false);
    }
  };
  const shared = { ip, user, self, saving, attempt, error, toast, back };

  return (
    <OverlayDialog
      title={title}
      description={description}
      onBack={view === 'main' ? undefined : back}
      onClose={saving ? undefined : props.onClose}
    >
      {view === 'main' && (
        <MainView
          {...shared}
          acting={acting}
          rights={rights}
          remaining={remaining}
          onView={setView}
          onClose={props.onClose}
          onSaved={props.onSaved}
          resign={resign}
        />
      )}
      {view === 'password' && <PasswordView {...shared} resign={resign} onClose={props.onClose} />}
      {view === 'pin' && (
        <PinView
          {...shared}
          startupMode={startupMode}
          resign={resign}
          onClose={props.onClose}
          onSaved={props.onSaved}
        />
      )}
      {view === 'codes' && <CodesView {...shared} onRemaining={setRemaining} />}
      {view === 'disable2fa' && <Disable2faView {...shared} onUserChanged={props.onUserChanged} />}
    </OverlayDialog>
  );
}

/** A form whose submit runs `onSubmit` instead of reloading the page. */
function SubmitForm({ onSubmit, children }: { onSubmit: () => Promise<void> | void; children: ReactNode }) {
  return (
    <form
      className="dialog-form"
      onSubmit={(event) => {
        event.preventDefault();
        void onSubmit();
      }}
    >
      {children}
    </form>
  );
}

interface Shared {
  ip: string;
  user: UnitUser;
  self: boolean;
  saving: boolean;
  attempt: (work: () => Promise<void>) => Promise<unknown>;
  error: ReturnType<typeof useFormError>;
  toast: Toast;
  back: () => void;
}

function MainView({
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

function PasswordView({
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

function PinView({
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

function CodesView({ ip, user, toast, back, onRemaining }: Shared & { onRemaining: (n: number) => void }) {
  const [codes, setCodes] = useState<string[] | null>(null);
  const [failure, setFailure] = useState<string | null>(null);
  const [copiedAll, setCopiedAll] = useState(false);
  const [question, confirm] = useConfirm();
  const generate = () => {
    setCodes(null);
    setFailure(null);
    corvaneAuth
      .generateOtrc(ip)
      .then((answer) => {
        const record = (answer ?? {}) as { codes?: unknown; count?: unknown };
        const list = Array.isArray(record.codes) ? record.codes.map((c) => String(c).toUpperCase()) : [];
        const count = typeof record.count === 'number' ? record.count : list.length;
        setCodes(list);
        onRemaining(count);
        void auditLog.recordUserAction(ip, 'Recovery Codes Generated', user.username);
        toast.success(`${count} recovery codes generated successfully`);
      })
      .catch((e: unknown) => {
        const message = failureText(e, 'Failed to generate recovery codes');
        setFailure(message);
        toast.error(message);
      });
  };
  // Opening the view replaces the codes at once.
  // eslint-disable-next-line react-hooks/exhaustive-deps
  useEffect(generate, []);

  if (failure) return <ErrorLine text={failure} />;
  if (!codes) return <p className="font-14-regular">Generating recovery codes...</p>;
  return (
    <div className="users-codes">
      {question}
      <p className="font-14-medium">Save these codes now!</p>
      <p className="font-12-regular">
        Copy all codes and store them securely. Each code works only once. You won&apos;t be able to see these
        codes again after leaving this page.
      </p>
      <ol className="users-code-list">
        {codes.map((code, i) => (
          <li key={`${i}-${code}`} className="font-14-regular">
            {i + 1}. <code>{code}</code>
            <CopyButton value={code} title="Copy code" failure={toast.error} />
          </li>
        ))}
      </ol>
      <div className="dialog-actions">
        <button
          type="button"
          className="dialog-button"
          onClick={() =>
            copyText(codes.join('\n'))
              .then(() => {
                setCopiedAll(true);
                setTimeout(() => setCopiedAll(false), 2000);
              })
              .catch(() => toast.error('Failed to copy codes'))
          }
        >
          {copiedAll ? 'Copied' : 'Copy All Codes'}
        </button>
        <button
          type="button"
          className="dialog-button"
          onClick={() =>
            exportText('recovery-codes.txt', recoveryCodesText(codes, new Date()))
              .then((saved) => saved && toast.success('Recovery codes exported successfully'))
              .catch(() => toast.error('Failed to export codes'))
          }
        >
          Export to .TXT File
        </button>
        <button
          type="button"
          className="dialog-button"
          onClick={async () => {
            const sure = await confirm({
              title: 'Generate New Codes',
              text: 'Generate new recovery codes?\n\nThis will invalidate all existing codes. Make sure you have saved any codes you still need.',
              confirmLabel: 'Generate',
            });
            if (sure) generate();
          }}
        >
          Generate New Codes
        </button>
        <button type="button" className="dialog-button primary" onClick={back}>
          Done
        </button>
      </div>
    </div>
  );
}

function Disable2faView({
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
