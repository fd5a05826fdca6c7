import { useState } from 'react';
import { OverlayDialog } from '../../components/dialogs/OverlayDialog';
import { CountedField, PasswordField } from '../../components/fields/CountedField';
import { useToastContext } from '../../components/toasts/ToastProvider';
import { otgDeviceAddress } from '../../lib/auth/corvane-auth';
import { FIELD_LIMITS } from '../../lib/auth/credential-rules';
import { isPasswordChangedError } from '../../lib/auth/unit-user';
import { OTG_GROUP_NAME, type DeviceRecord, type GroupRecord } from '../../lib/groups/records';
import { BusyLine, DialogButtons } from '../sign-in/DialogParts';
import { FormErrorLine, useFormError } from '../sign-in/form-error';
import type { SignInGroups } from '../sign-in/sign-in-groups';
import { OTG_USED_KEY } from './AddDeviceDialog';

// Signs in to the unit on the USB cable; its record lives in the hidden group.

const NOT_CONNECTED = 'Device is not connected. Please connect via USB first.';

export function UsbSignInDialog({
  groups,
  online,
  signedIn,
  onSignedIn,
  onClose,
}: {
  groups: SignInGroups;
  online: boolean;
  signedIn: boolean;
  onSignedIn: (device: DeviceRecord) => void;
  onClose: () => void;
}) {
  const { showError, showSuccess } = useToastContext();
  const [username, setUsername] = useState('');
  const [password, setPassword] = useState('');
  const [status, setStatus] = useState('');
  const [busy, setBusy] = useState(false);
  const error = useFormError();

  const hiddenGroup = async (): Promise<GroupRecord | null> =>
    groups.groups.find((g) => g.name === OTG_GROUP_NAME) ??
    (await groups.createGroup({ name: OTG_GROUP_NAME, is_favorite: false }));

  const submit = async () => {
    if (busy || !username || !password) return;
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
          username,
          password,
          temperature_unit: device.temperature_unit,
        };
        if (!(await groups.reSignInDevice(group.id, device.id, fields)))
          throw new Error(groups.getLastError() || 'Authentication failed');
      } else {
        device = await groups.addDeviceToGroup(group.id, {
          name: '',
          ip_address: address,
          username,
          password,
        });
        if (!device) throw new Error(groups.getLastError() || 'Failed to add device');
      }
      setStatus('Finalizing...');
      localStorage.setItem(OTG_USED_KEY, 'true');
      onSignedIn(device);
      showSuccess('OTG device connected successfully');
    } catch (e) {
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

  return (
    <OverlayDialog
      title={signedIn ? 'Update OTG Credentials' : 'Sign In to OTG Device'}
      onClose={busy ? undefined : onClose}
    >
      <form
        className="dialog-form"
        onSubmit={(event) => {
          event.preventDefault();
          void submit();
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
        {status && !groups.pendingTwoFactor && <BusyLine text={status} />}
        <FormErrorLine error={error} />
        <DialogButtons
          busy={busy}
          blocked={!username || !password}
          submitLabel={busy ? 'Loading' : 'Sign In'}
          onCancel={onClose}
        />
      </form>
    </OverlayDialog>
  );
}
