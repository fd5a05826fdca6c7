import { useEffect, useState } from 'react';
import { OverlayDialog } from '../../components/dialogs/OverlayDialog';
import { CountedField, PasswordField } from '../../components/fields/CountedField';
import { useToastContext } from '../../lib/toasts/toast-context';
import { corvaneAuth, otgDeviceAddress } from '../../lib/auth/corvane-auth';
import { FIELD_LIMITS } from '../../lib/auth/credential-rules';
import { isPasswordChangedError } from '../../lib/auth/unit-user';
import { storedVersion } from '../../lib/devices/metadata';
import { OTG_GROUP_NAME, type DeviceRecord, type GroupRecord } from '../../lib/groups/records';
import { auditLog } from '../../lib/unit-client/audit-log';
import { BusyLine, DialogButtons } from '../sign-in/DialogParts';
import { FormErrorLine, useFormError } from '../sign-in/form-error';
import { PASSWORD_RESET_DONE } from '../sign-in/RecoveryCodeDialog';
import { STARTUP_MODE_LINE } from '../sign-in/ReSignInDialog';
import type { SignInGroups } from '../sign-in/sign-in-groups';
import { StartUpAdminForm } from './StartUpAdminForm';
import { pageUsbDeps } from './usb-deps';
import { OTG_USED_KEY, dialogStart, storeUsbMac } from './usb-unit';

// Signs in to the unit on the USB cable, whose record lives in the hidden group; a unit
// without users gets its first account (the Start Up Admin) here first.

const NOT_CONNECTED = 'Device is not connected. Please connect via USB first.';

type Step = 'checking' | 'sign-in' | 'start-up-admin' | 'signing-in';

export function UsbSignInDialog({
  groups,
  online,
  signedIn,
  passwordReset = false,
  onSignedIn,
  onForgotPassword,
  onClose,
}: {
  groups: SignInGroups;
  online: boolean;
  /** The unit is signed in and connected already: the dialog updates its login. */
  signedIn: boolean;
  /** Opened after the unit's password was reset with a recovery code. */
  passwordReset?: boolean;
  onSignedIn: (device: DeviceRecord) => void;
  onForgotPassword: () => void;
  onClose: () => void;
}) {
  const { showError, showSuccess } = useToastContext();
  const [step, setStep] = useState<Step>(online && !signedIn ? 'checking' : 'sign-in');
  const [startupMode, setStartupMode] = useState(false);
  const [startupNotice, setStartupNotice] = useState(false);
  const [username, setUsername] = useState('');
  const [password, setPassword] = useState('');
  const [status, setStatus] = useState('');
  const [busy, setBusy] = useState(false);
  const error = useFormError();

  // Whether the unit has users decides the form; any doubt gives the sign-in form.
  useEffect(() => {
    if (step !== 'checking') return;
    let gone = false;
    corvaneAuth
      .otgSetupState()
      .then(dialogStart, () => dialogStart(null))
      .then((start) => {
        if (gone) return;
        setStartupMode(start.startupMode);
        setStep(start.form);
      });
    return () => {
      gone = true;
    };
    // Checked once, when the dialog opens.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  const hiddenGroup = async (): Promise<GroupRecord | null> =>
    groups.groups.find((g) => g.name === OTG_GROUP_NAME) ??
    (await groups.createGroup({ name: OTG_GROUP_NAME, is_favorite: false }));

  const submit = async (user: string, secret: string) => {
    if (busy || !user || !secret) return;
    if (!online) {
      showError(NOT_CONNECTED);
      return error.show(NOT_CONNECTED, NOT_CONNECTED);
    }
    error.clear();
    setBusy(true);
    const address = otgDeviceAddress();
    try {
      setStatus('Setting up device...');
      const group = await hiddenGroup();
      if (!group) throw new Error('Failed to create OTG devices group');
      const units = group.devices.filter((d) => String(d.ip_address ?? '').trim() === address);
      for (const extra of units.slice(1)) await groups.deleteDevice(group.id, extra.id);
      setStatus('Authenticating...');
      let device: DeviceRecord | null = units[0] ?? null;
      if (device) {
        const fields = {
          name: device.name,
          ip_address: address,
          username: user,
          password: secret,
          temperature_unit: device.temperature_unit,
        };
        if (!(await groups.reSignInDevice(group.id, device.id, fields)))
          throw new Error(groups.getLastError() || 'Authentication failed');
      } else {
        device = await groups.addDeviceToGroup(group.id, {
          name: '',
          ip_address: address,
          username: user,
          password: secret,
        });
        if (!device) throw new Error(groups.getLastError() || 'Failed to add device');
      }
      setStatus('Finalizing...');
      await storeUsbMac(pageUsbDeps, device.id);
      void auditLog
        .recordSignInFetchingNames(device.id, user, address, storedVersion(device.id))
        .catch(() => false);
      localStorage.setItem(OTG_USED_KEY, 'true');
      onSignedIn(device);
      showSuccess('OTG device connected successfully');
    } catch (e) {
      setStep('sign-in');
      if (isPasswordChangedError(e)) {
        setStatus('');
        return;
      }
      const text = e instanceof Error ? e.message : String(e);
      if (text.includes('cancelled by user')) return onClose();
      error.show(e, 'Authentication failed');
    } finally {
      groups.clearTwoFactor();
      setBusy(false);
      setStatus('');
    }
  };

  const title =
    step === 'signing-in'
      ? 'Signing In'
      : step === 'start-up-admin'
        ? 'Create Start Up Admin'
        : signedIn
          ? 'Update OTG Credentials'
          : 'Sign In to OTG Device';
  const close = busy ? undefined : onClose;
  // The two-factor prompt takes the dialog's place while a challenge is pending.
  if (groups.pendingTwoFactor) return null;

  return (
    <OverlayDialog
      title={title}
      successMessage={passwordReset ? PASSWORD_RESET_DONE : undefined}
      onClose={close}
    >
      {step === 'checking' && <BusyLine text="Checking device setup..." />}
      {step === 'start-up-admin' && (
        <StartUpAdminForm
          onCancel={onClose}
          onCreated={(user, secret) => {
            setUsername(user);
            setStep('signing-in');
            void submit(user, secret);
          }}
        />
      )}
      {step === 'signing-in' && (
        <>
          {status && <BusyLine text={status} />}
          <FormErrorLine error={error} />
        </>
      )}
      {step === 'sign-in' && (
        <form
          className="dialog-form"
          onSubmit={(event) => {
            event.preventDefault();
            void submit(username, password);
          }}
        >
          <CountedField
            label="Username"
            value={username}
            limit={FIELD_LIMITS.username}
            autoFocus
            autoComplete="username"
            onValue={setUsername}
          />
          <PasswordField
            label="Password"
            value={password}
            limit={FIELD_LIMITS.password}
            onValue={setPassword}
          />
          <button
            type="button"
            className="dialog-link font-14-medium"
            disabled={busy}
            onClick={() => (startupMode ? setStartupNotice(true) : onForgotPassword())}
          >
            Forgot Password?
          </button>
          {startupNotice && <p className="dialog-info font-14-regular">{STARTUP_MODE_LINE}</p>}
          {status && <BusyLine text={status} />}
          <FormErrorLine error={error} />
          <DialogButtons
            busy={busy}
            blocked={!username || !password || error.blocked}
            submitLabel={busy ? 'Loading' : 'Sign In'}
            onCancel={onClose}
          />
        </form>
      )}
    </OverlayDialog>
  );
}
