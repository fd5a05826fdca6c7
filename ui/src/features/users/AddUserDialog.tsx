import { useState } from 'react';
import { OverlayDialog } from '../../components/dialogs/OverlayDialog';
import { CountedField, PasswordField, PasswordRequirements } from '../../components/fields/CountedField';
import { fieldError } from '../../lib/auth/auth-errors';
import { corvaneAuth } from '../../lib/auth/corvane-auth';
import {
  FIELD_LIMITS,
  PASSWORD_RULE_TEXT,
  isValidPassword,
  passwordRequirements,
} from '../../lib/auth/credential-rules';
import { auditLog } from '../../lib/unit-client/audit-log';
import { newUserError, type NewUserForm } from '../../lib/users/user-admin';
import { DialogButtons, ErrorLine } from '../sign-in/DialogParts';
import { FormErrorLine, useFormError } from '../sign-in/form-error';
import { CredentialsView } from './CredentialsView';

// "Add User", or in a Start Up Admin's first run "Add Admin": a new account with a
// temporary password, and its credentials once the unit created it.

const ROLE_OPTIONS: readonly [string, string][] = [
  ['admin', 'Admin'],
  ['technician', 'Technician'],
  ['limited', 'Limited'],
  ['default', 'Default'],
];
const noDigits = (value: string) => value.replace(/\d/g, '');

export function AddUserDialog({
  ip,
  startupFlow,
  onClose,
  onCreated,
  toast,
}: {
  ip: string;
  startupFlow: boolean;
  onClose: (created: boolean) => void;
  onCreated: () => void;
  toast: { success: (text: string) => void; error: (text: string) => void };
}) {
  const [form, setForm] = useState<NewUserForm>({
    firstName: '',
    lastName: '',
    username: '',
    roleKey: startupFlow ? 'admin' : 'default',
    password: '',
    confirmPassword: '',
  });
  const [touched, setTouched] = useState<Set<keyof NewUserForm>>(new Set());
  const [sending, setSending] = useState(false);
  const [created, setCreated] = useState(false);
  const error = useFormError();
  const set = (key: keyof NewUserForm) => (value: string) => setForm((f) => ({ ...f, [key]: value }));
  const touch = (key: keyof NewUserForm) => () => setTouched((t) => new Set(t).add(key));
  const passwordLeft = touched.has('password') || touched.has('confirmPassword');
  const emptyText = (key: keyof NewUserForm, message: string) =>
    touched.has(key) && !form[key].trim() ? message : null;

  const submit = async () => {
    const problem = newUserError(form, ip, startupFlow);
    if (problem) return error.show(new Error(problem), problem);
    setSending(true);
    error.clear();
    try {
      await corvaneAuth.createUser(ip, {
        username: form.username,
        role: form.roleKey,
        firstName: form.firstName,
        lastName: form.lastName,
        password: form.password,
      });
      void auditLog.recordUserAction(ip, 'User Created', form.username);
      onCreated();
      setCreated(true);
    } catch (failure) {
      error.show(failure, 'Failed to create user');
    } finally {
      setSending(false);
    }
  };

  const title = startupFlow ? 'Add Admin' : 'Add User';
  if (created)
    return (
      <OverlayDialog title={title} onClose={() => onClose(true)}>
        <CredentialsView
          heading={`User ${form.username} Created Successfully`}
          account={form}
          withUserLine
          toast={toast}
          actionLabel="Done"
          onAction={() => onClose(true)}
        />
      </OverlayDialog>
    );

  const bad = error.auth.error;
  return (
    <OverlayDialog
      title={title}
      description={
        startupFlow
          ? 'Create the required Admin account for this device.'
          : 'Create a new user for this device.'
      }
      onClose={sending ? undefined : () => onClose(false)}
    >
      <form
        className="dialog-form"
        onSubmit={(event) => {
          event.preventDefault();
          void submit();
        }}
      >
        <CountedField
          label="First Name"
          value={form.firstName}
          limit={FIELD_LIMITS.firstName}
          onValue={(v) => set('firstName')(noDigits(v))}
          onBlur={touch('firstName')}
        />
        <ErrorLine text={emptyText('firstName', 'First name is required') ?? fieldError(bad, 'firstName')} />
        <CountedField
          label="Last Name"
          value={form.lastName}
          limit={FIELD_LIMITS.lastName}
          onValue={(v) => set('lastName')(noDigits(v))}
          onBlur={touch('lastName')}
        />
        <ErrorLine text={emptyText('lastName', 'Last name is required') ?? fieldError(bad, 'lastName')} />
        <CountedField
          label="Username"
          value={form.username}
          limit={FIELD_LIMITS.username}
          onValue={set('username')}
          onBlur={touch('username')}
        />
        <ErrorLine text={emptyText('username', 'Username is required') ?? fieldError(bad, 'username')} />
        <PasswordField
          label="Temporary Password"
          value={form.password}
          limit={FIELD_LIMITS.password}
          onValue={set('password')}
          onBlur={touch('password')}
        />
        <ErrorLine
          text={
            (touched.has('password') && !isValidPassword(form.password) ? PASSWORD_RULE_TEXT : null) ??
            fieldError(bad, 'password')
          }
        />
        <PasswordField
          label="Confirm Temporary Password"
          value={form.confirmPassword}
          limit={FIELD_LIMITS.password}
          onValue={set('confirmPassword')}
          onBlur={touch('confirmPassword')}
        />
        <ErrorLine
          text={
            touched.has('confirmPassword') && form.confirmPassword !== form.password
              ? 'Passwords must match'
              : null
          }
        />
        <PasswordRequirements
          lines={passwordRequirements(form.password, form.confirmPassword, {
            withMatch: true,
            showErrors: passwordLeft,
          })}
        />
        <label className="dialog-field">
          <span className="font-12-medium">Role</span>
          {startupFlow ? (
            <>
              <select className="dialog-input" value="admin" disabled>
                <option value="admin">Admin (cannot edit)</option>
              </select>
              <span className="font-12-regular">Startup Admins may add 1 additional Admin Account.</span>
              <span className="font-12-regular">
                <strong>Note:</strong> This will end <strong>Startup Mode</strong>.
              </span>
            </>
          ) : (
            <select
              className="dialog-input"
              value={form.roleKey}
              onChange={(e) => set('roleKey')(e.target.value)}
            >
              {ROLE_OPTIONS.map(([key, label]) => (
                <option key={key} value={key}>
                  {label}
                </option>
              ))}
            </select>
          )}
        </label>
        <FormErrorLine error={error} passwordAtField />
        <DialogButtons
          busy={sending}
          blocked={error.blocked}
          submitLabel={sending ? 'Adding...' : startupFlow ? 'Create Admin' : 'Add User'}
          onCancel={() => !sending && onClose(false)}
        />
      </form>
    </OverlayDialog>
  );
}
