import { useState } from 'react';
import { OverlayDialog } from '../../components/dialogs/OverlayDialog';
import { isDirectlyAttached } from '../../lib/auth/corvane-auth';
import { isPasswordChangedError } from '../../lib/auth/unit-user';
import { checkDeviceForm, type DeviceForm } from '../../lib/groups/device-form';
import type { DeviceRecord, GroupRecord } from '../../lib/groups/records';
import { BusyLine, DialogButtons } from '../sign-in/DialogParts';
import { FormErrorLine, useFormError } from '../sign-in/form-error';
import { DeviceLoginFields } from '../sign-in/DeviceLoginFields';
import type { SignInGroups } from '../sign-in/sign-in-groups';
import { OTG_USED_KEY } from './usb-unit';

// Adds a unit to a group: the groups data signs in, saves the record and connects.

export const EMPTY_FORM: DeviceForm = { name: '', ip_address: '', username: '', password: '' };

export function AddDeviceDialog({
  group,
  initial,
  groups,
  tutorialStep,
  onAdded,
  onForgotPassword,
  onClose,
}: {
  group: GroupRecord;
  initial: DeviceForm;
  groups: SignInGroups;
  tutorialStep?: { title: string; text: string } | null;
  onAdded: (device: DeviceRecord) => void;
  onForgotPassword: (form: DeviceForm) => void;
  onClose: () => void;
}) {
  const [form, setForm] = useState<DeviceForm>(initial);
  const [busy, setBusy] = useState(false);
  const error = useFormError();
  const set = (patch: Partial<DeviceForm>) => setForm((f) => ({ ...f, ...patch }));

  const add = async () => {
    if (busy) return;
    const fields = { ...form, name: form.name.trim(), username: form.username.trim() };
    const checked = checkDeviceForm(fields, group.devices, null);
    if (checked.error !== null) return error.show(checked.error, checked.error);
    error.clear();
    setBusy(true);
    try {
      const device = await groups.addDeviceToGroup(group.id, { ...fields, ip_address: checked.address });
      if (device) {
        groups.clearTwoFactor();
        if (!isDirectlyAttached(device.ip_address)) localStorage.removeItem(OTG_USED_KEY);
        onAdded(device);
        return;
      }
      const last = groups.getLastError();
      if (last?.includes('cancelled by user')) return onClose();
      error.showLast(groups, 'Failed to add device');
    } catch (thrown) {
      if (isPasswordChangedError(thrown)) return;
      const text = thrown instanceof Error ? thrown.message : String(thrown);
      if (text.includes('cancelled by user')) return onClose();
      error.show(thrown, 'Failed to add device');
    } finally {
      setBusy(false);
    }
  };

  if (groups.pendingTwoFactor) return null;
  return (
    <OverlayDialog
      title="Add Device"
      description={
        tutorialStep ? (
          <>
            <strong>{tutorialStep.title}</strong> {tutorialStep.text}
          </>
        ) : undefined
      }
      onClose={busy ? undefined : onClose}
    >
      <form
        className="dialog-form"
        aria-busy={busy}
        onSubmit={(event) => {
          event.preventDefault();
          void add();
        }}
      >
        <DeviceLoginFields form={form} set={set} focus="address" />
        <button
          type="button"
          className="dialog-link font-14-medium"
          disabled={busy}
          onClick={() => onForgotPassword(form)}
        >
          Forgot Password?
        </button>
        {busy && <BusyLine text="Connecting to device..." />}
        <FormErrorLine error={error} />
        <DialogButtons busy={busy} blocked={error.blocked} submitLabel="Add" onCancel={onClose} />
      </form>
    </OverlayDialog>
  );
}
