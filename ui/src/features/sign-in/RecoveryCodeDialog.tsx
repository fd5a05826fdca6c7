import { useState } from 'react';
import { OverlayDialog } from '../../components/dialogs/OverlayDialog';
import { CountedField, PasswordField } from '../../components/fields/CountedField';
import { corvaneAuth } from '../../lib/auth/corvane-auth';
import { FIELD_LIMITS, newPasswordError } from '../../lib/auth/credential-rules';
import type { DeviceRecord } from '../../lib/groups/records';
import { auditLog } from '../../lib/unit-client/audit-log';
import { BusyLine, DialogButtons, NewPasswordForm, type NewPassword } from './DialogParts';
import { FormErrorLine, useFormError } from './form-error';
import { onlyAddressKeys } from './DeviceLoginFields';
import type { SignInGroups } from './sign-in-groups';

// Signing in with a one-time recovery code, then setting a new password. Step one
// signs in (adding the unit, or re-signing in to a saved one); step two cannot be left
// until the password is changed.

export interface RecoveryStart {
  context: 'add' | 'resign';
  usbAttached: boolean;
  address: string;
  /** For "add": the group the unit joins and the name from the Add Device form. */
  groupId?: string;
  name?: string;
  /** For "resign": the unit under edit. */
  device?: DeviceRecord;
  temperatureUnit?: string | null;
}

export interface ResetTarget {
  context: 'add' | 'resign';
  groupId: string;
  deviceId: string;
  address: string;
  username: string;
}

export const PASSWORD_RESET_DONE = 'Password reset successful. Please re-sign in with your new password.';

export function RecoveryCodeDialog({
  start,
  groups,
  onClose,
  onSignedIn,
  onPasswordReset,
}: {
  start: RecoveryStart;
  groups: SignInGroups;
  onClose: () => void;
  /** Step one succeeded: the dialogs that led here close; an added unit becomes the selection. */
  onSignedIn: (target: ResetTarget, added: DeviceRecord | null) => void;
  onPasswordReset: (target: ResetTarget, usbAttached: boolean) => void;
}) {
  const [address, setAddress] = useState(start.address);
  const [code, setCode] = useState('');
  const [target, setTarget] = useState<ResetTarget | null>(null);
  const [busy, setBusy] = useState(false);
  const error = useFormError();
  const fail = (text: string) => error.show(text, text);

  const signInWithCode = async () => {
    if (busy) return;
    const ip = address.trim();
    const trimmedCode = code.trim();
    if (!ip) return fail('IP address is required');
    if (!trimmedCode) return fail('Recovery code is required');
    error.clear();
    setBusy(true);
    try {
      const proceed = (
        context: ResetTarget['context'],
        groupId: string,
        deviceId: string,
        username: unknown,
      ) => {
        const reset = { context, groupId, deviceId, address: ip, username: String(username ?? '').trim() };
        setTarget(reset);
        return reset;
      };
      if (start.context === 'add') {
        if (!start.groupId) return fail('No target group selected');
        const device = await groups.addDeviceToGroupWithOtrc(start.groupId, {
          name: start.name ?? '',
          ip_address: ip,
          code: trimmedCode,
        });
        if (!device) return error.showLast(groups, 'Failed to add device with recovery code');
        onSignedIn(proceed('add', start.groupId, device.id, device.username), device);
      } else {
        const device = start.device;
        if (!device || !start.groupId) return fail('No device selected for re-sign in');
        const answer = await groups.reSignInDeviceWithOtrc(start.groupId, device.id, {
          name: start.name ?? device.name,
          ip_address: ip,
          code: trimmedCode,
          temperature_unit: start.temperatureUnit ?? null,
        });
        if (!answer.success) return error.showLast(groups, 'Recovery-code sign-in failed');
        onSignedIn(proceed('resign', start.groupId, device.id, answer.username), null);
      }
    } finally {
      setBusy(false);
    }
  };

  const updatePassword = async ({ password, confirmation, showErrors }: NewPassword) => {
    if (busy) return;
    if (!target) return fail('Recovery flow is missing device context');
    showErrors();
    if (!target.username) return fail('Username is required for password reset');
    const invalid = newPasswordError(password, confirmation);
    if (invalid) return fail(invalid);
    if (!code.trim()) return fail('Recovery code is required to change password');
    error.clear();
    setBusy(true);
    try {
      await corvaneAuth.changePassword(target.address, code.trim(), password);
      await auditLog.recordUserAction(
        target.address,
        'Password Reset (recovery or reset code)',
        target.username,
      );
      await corvaneAuth.signOut(target.address);
      onPasswordReset(target, start.usbAttached);
    } catch (thrown) {
      error.show(thrown, 'Failed to reset password');
    } finally {
      setBusy(false);
    }
  };

  if (target) {
    const where = start.usbAttached ? 'USB OTG Connection' : target.address || 'device';
    return (
      <OverlayDialog
        title="Set New Password"
        descriptionSuccess
        description={
          <>
            Recovery sign-in succeeded for <strong>{target.username || 'this user'}</strong> on{' '}
            <strong>{where}</strong>. Set a new password to continue.
          </>
        }
      >
        <NewPasswordForm busy={busy} error={error} onSubmit={(entered) => void updatePassword(entered)} />
      </OverlayDialog>
    );
  }

  return (
    <OverlayDialog
      title="Recovery Code Sign-In"
      onBack={busy ? undefined : onClose}
      onClose={busy ? undefined : onClose}
    >
      <ul className="dialog-hints font-14-regular">
        <li>
          Use a <strong>one-time recovery code</strong> to gain access to change your password.
        </li>
        <li>Each recovery code can only be used once.</li>
        <li>This is only available for Unit Managers versions 1.3.0 and above.</li>
        <li>
          <em>
            You will be required to reset your password then <strong>re-sign in</strong> with your new
            credentials.
          </em>
        </li>
      </ul>
      <form
        className="dialog-form"
        onSubmit={(event) => {
          event.preventDefault();
          void signInWithCode();
        }}
      >
        {start.usbAttached ? (
          <CountedField
            label="OTG Device"
            placeholder="OTG Device"
            value="USB-Connect (Not editable)"
            disabled
            onValue={() => {}}
          />
        ) : (
          <CountedField label="IP Address" value={address} onKeyDown={onlyAddressKeys} onValue={setAddress} />
        )}
        <PasswordField
          label="Recovery Code"
          value={code}
          limit={FIELD_LIMITS.recoveryCode}
          onValue={setCode}
        />
        {busy && <BusyLine text="Validating Code..." />}
        <FormErrorLine error={error} />
        <DialogButtons busy={busy} blocked={error.blocked} submitLabel="Continue" onCancel={onClose} />
      </form>
    </OverlayDialog>
  );
}
