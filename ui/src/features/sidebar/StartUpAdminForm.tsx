import { useState } from 'react';
import { CountedField, PasswordField, PasswordRequirements } from '../../components/fields/CountedField';
import { corvaneAuth } from '../../lib/auth/corvane-auth';
import { FIELD_LIMITS, passcodeDigits, passwordRequirements } from '../../lib/auth/credential-rules';
import { DialogButtons } from '../sign-in/DialogParts';
import { FormErrorLine, useFormError } from '../sign-in/form-error';
import {
  EMPTY_START_UP_ADMIN,
  bootstrapArguments,
  startUpAdminProblem,
  type StartUpAdmin,
} from './start-up-admin';

// Creates the first account of a unit on the USB cable that has no users yet; the
// dialog then signs in with it.

export function StartUpAdminForm({
  onCreated,
  onCancel,
}: {
  onCreated: (username: string, password: string) => void;
  onCancel: () => void;
}) {
  const [form, setForm] = useState<StartUpAdmin>(EMPTY_START_UP_ADMIN);
  const [tried, setTried] = useState(false);
  const [busy, setBusy] = useState(false);
  const error = useFormError();
  const set = (patch: Partial<StartUpAdmin>) => setForm((f) => ({ ...f, ...patch }));

  const submit = async () => {
    if (busy) return;
    const problem = startUpAdminProblem(form);
    if (problem) {
      setTried(true);
      return error.show(problem, problem);
    }
    error.clear();
    setBusy(true);
    try {
      const fields = bootstrapArguments(form);
      await corvaneAuth.otgBootstrapStartupAdmin(fields);
      onCreated(fields.username, fields.password);
    } catch (thrown) {
      error.show(thrown, 'Failed to create the Start Up Admin');
    } finally {
      setBusy(false);
    }
  };

  return (
    <form
      className="dialog-form"
      onSubmit={(event) => {
        event.preventDefault();
        void submit();
      }}
    >
      <p className="dialog-hint font-14-regular">
        This unit has no users yet. Create the Start Up Admin to begin commissioning.
      </p>
      <CountedField
        label="First Name"
        value={form.firstName}
        limit={FIELD_LIMITS.firstName}
        autoFocus
        onValue={(firstName) => set({ firstName })}
      />
      <CountedField
        label="Last Name"
        value={form.lastName}
        limit={FIELD_LIMITS.lastName}
        onValue={(lastName) => set({ lastName })}
      />
      <CountedField
        label="Username"
        value={form.username}
        limit={FIELD_LIMITS.username}
        autoComplete="username"
        onValue={(username) => set({ username })}
      />
      <PasswordField
        label="Password"
        value={form.password}
        limit={FIELD_LIMITS.password}
        onValue={(password) => set({ password })}
      />
      <PasswordField
        label="Confirm Password"
        value={form.confirmation}
        limit={FIELD_LIMITS.password}
        onValue={(confirmation) => set({ confirmation })}
      />
      <PasswordRequirements
        lines={passwordRequirements(form.password, form.confirmation, { withMatch: true, showErrors: tried })}
      />
      <PasswordField
        label="6-Digit PIN (optional)"
        value={form.pin}
        limit={FIELD_LIMITS.pin}
        inputMode="numeric"
        onValue={(pin) => set({ pin: passcodeDigits(pin) })}
      />
      <PasswordField
        label="Confirm PIN (optional)"
        value={form.pinConfirmation}
        limit={FIELD_LIMITS.pin}
        inputMode="numeric"
        onValue={(pinConfirmation) => set({ pinConfirmation: passcodeDigits(pinConfirmation) })}
      />
      <FormErrorLine error={error} />
      <DialogButtons
        busy={busy}
        blocked={error.blocked}
        submitLabel={busy ? 'Loading' : 'Create & Sign In'}
        onCancel={onCancel}
      />
    </form>
  );
}
