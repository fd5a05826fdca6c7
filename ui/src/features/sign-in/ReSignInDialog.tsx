import { useState } from 'react';
import { OverlayDialog } from '../../components/dialogs/OverlayDialog';
import { corvaneAuth } from '../../lib/auth/corvane-auth';
import { isPasswordChangedError } from '../../lib/auth/unit-user';
import { checkDeviceForm, type DeviceForm } from '../../lib/groups/device-form';
import type { DeviceRecord } from '../../lib/groups/records';
import { DeviceLoginFields } from './DeviceLoginFields';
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
  /** The page that asked for the sign-in, shown again after it (else monitoring). */
  returnTo?: 'users' | 'profile';
}

export const STARTUP_MODE_LINE =
  'Password Resetting in Startup Mode is required to be done at the Unit Manager.';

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
        <DeviceLoginFields form={form} set={set} showAddress={!target.usbAttached} focus="password" />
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
