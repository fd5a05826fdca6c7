import { useState, type KeyboardEvent } from 'react';
import { OverlayDialog } from '../../components/dialogs/OverlayDialog';
import { CountedField, PasswordField } from '../../components/fields/CountedField';
import { corvaneAuth } from '../../lib/auth/corvane-auth';
import { FIELD_LIMITS, addressCharacters, isAddressKey } from '../../lib/auth/credential-rules';
import { isPasswordChangedError } from '../../lib/auth/unit-user';
import { checkDeviceForm, type DeviceForm } from '../../lib/groups/device-form';
import type { DeviceRecord } from '../../lib/groups/records';
import { BusyLine, DialogButtons } from './DialogParts';
import { FormErrorLine, useFormError } from './form-error';
import type { SignInGroups } from './sign-in-groups';

// Signs in to a saved unit again with a new address, username or password.

export interface ReSignInTarget {
  groupId: string;
  device: DeviceRecord;
  form: DeviceForm;
  /** Shown above the form after a password reset. */
  successMessage?: string;
  /** The USB-attached unit keeps its fixed address. */
  usbAttached: boolean;
}

const STARTUP_MODE_LINE = 'Password Resetting in Startup Mode is required to be done at the Unit Manager.';

export function onlyAddressKeys(event: KeyboardEvent<HTMLInputElement>) {
  if (!isAddressKey(event.key, { ctrl: event.ctrlKey, meta: event.metaKey })) event.preventDefault();
}

export function ReSignInDialog({
  target,
  groups,
  startupMode,
  onClose,
  onSignedIn,
  onForgotPassword,
}: {
  target: ReSignInTarget;
  groups: SignInGroups;
  /** Read when asked: the unit's announcement arrives with its live values. */
  startupMode: () => boolean;
  onClose: () => void;
  onSignedIn: () => void;
  onForgotPassword: (form: DeviceForm) => void;
}) {
  const [form, setForm] = useState<DeviceForm>(target.form);
  const [busy, setBusy] = useState(false);
  const [startupNotice, setStartupNotice] = useState(false);
  const error = useFormError();
  const set = (patch: Partial<DeviceForm>) => setForm((f) => ({ ...f, ...patch }));

  const update = async () => {
    if (busy) return;
    const siblings = groups.groups.find((g) => g.id === target.groupId)?.devices ?? [];
    const checked = checkDeviceForm(form, siblings, target.device);
    if (checked.error !== null) {
      error.show(checked.error, checked.error);
      return;
    }
    error.clear();
    setBusy(true);
    const fields = { ...form, ip_address: checked.address };
    try {
      await corvaneAuth.prepareReauthentication(checked.address);
      if (await groups.reSignInDevice(target.groupId, target.device.id, fields)) {
        onSignedIn();
        return;
      }
      const last = groups.getLastError();
      if (last?.includes('cancelled by user')) {
        onClose();
        return;
      }
      error.showLast(groups, 'Invalid credentials or cannot connect to broker');
    } catch (thrown) {
      if (isPasswordChangedError(thrown)) {
        onClose();
        return;
      }
      error.show(thrown, 'An error occurred during sign-in');
    } finally {
      setBusy(false);
    }
  };

  const forgotPassword = () => {
    if (startupMode()) setStartupNotice(true);
    else onForgotPassword(form);
  };

  return (
    <OverlayDialog
      title="Re-sign in"
      description="Enter your credentials to re-authenticate. Your password is used only to sign in."
      successMessage={target.successMessage}
      onClose={busy ? undefined : onClose}
    >
      <form
        className="dialog-form"
        aria-busy={busy}
        onSubmit={(event) => {
          event.preventDefault();
          void update();
        }}
      >
        {!target.usbAttached && (
          <CountedField
            label="IP Address"
            value={form.ip_address}
            inputMode="decimal"
            onKeyDown={onlyAddressKeys}
            onValue={(v) => set({ ip_address: addressCharacters(v) })}
          />
        )}
        <CountedField
          label="Username"
          value={form.username}
          limit={FIELD_LIMITS.username}
          autoComplete="username"
          onValue={(v) => set({ username: v })}
        />
        <PasswordField
          label="Password"
          value={form.password}
          limit={FIELD_LIMITS.password}
          autoFocus
          onValue={(v) => set({ password: v })}
        />
        <button type="button" className="dialog-link font-14-medium" disabled={busy} onClick={forgotPassword}>
          Forgot Password?
        </button>
        {startupNotice && <p className="dialog-info font-14-regular">{STARTUP_MODE_LINE}</p>}
        {busy && !groups.pendingTwoFactor && <BusyLine text="Connecting to device..." />}
        <FormErrorLine error={error} />
        <DialogButtons busy={busy} blocked={error.blocked} submitLabel="Update" onCancel={onClose} />
      </form>
    </OverlayDialog>
  );
}
