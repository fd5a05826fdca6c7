import type { KeyboardEvent } from 'react';
import { CountedField, PasswordField } from '../../components/fields/CountedField';
import { FIELD_LIMITS, addressCharacters, isAddressKey } from '../../lib/auth/credential-rules';
import type { DeviceForm } from '../../lib/groups/device-form';

// The address and login fields of the unit dialogs: Add Device and Re-sign in.

export function onlyAddressKeys(event: KeyboardEvent<HTMLInputElement>) {
  if (!isAddressKey(event.key, { ctrl: event.ctrlKey, meta: event.metaKey })) event.preventDefault();
}

export function DeviceLoginFields({
  form,
  set,
  showAddress = true,
  focus,
}: {
  form: DeviceForm;
  set: (patch: Partial<DeviceForm>) => void;
  showAddress?: boolean;
  focus: 'address' | 'password';
}) {
  return (
    <>
      {showAddress && (
        <CountedField
          label="IP Address"
          value={form.ip_address}
          inputMode="decimal"
          autoFocus={focus === 'address'}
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
        autoFocus={focus === 'password'}
        onValue={(v) => set({ password: v })}
      />
    </>
  );
}
