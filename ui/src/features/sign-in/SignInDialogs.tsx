import { useCallback, useEffect, useRef, useState } from 'react';
import { useToastContext } from '../../lib/toasts/toast-context';
import { useNavigation } from '../../hooks/navigation';
import { useSelection } from '../../hooks/selection';
import { CAPABILITIES_TOPIC, isSoloStartupAdmin } from '../../lib/auth/capabilities';
import { isDirectlyAttached } from '../../lib/auth/corvane-auth';
import { emitPageEvent, onPageEvent } from '../../lib/bridge';
import { useMqttContext } from '../../lib/connection/MqttProvider';
import { disconnectDevice } from '../../lib/devices/device-commands';
import { holdIdentity } from '../../lib/devices/identity-holds';
import { storedNickname } from '../../lib/devices/metadata';
import type { DeviceRecord, GroupRecord } from '../../lib/groups/records';
import { PASSWORD_RESET_DONE, RecoveryCodeDialog, type RecoveryStart } from './RecoveryCodeDialog';
import { ReSignInDialog, type ReSignInTarget } from './ReSignInDialog';
import { RequiredPasswordChangeDialog } from './RequiredPasswordChangeDialog';
import { TwoFactorModal } from './TwoFactorModal';
import type { SignInGroups } from './sign-in-groups';

// The sign-in dialogs of the side bar with the one groups-data instance they drive:
// Re-sign in (opened by "trigger-device-resign"), the recovery-code sign-in, the
// two-factor prompt and the required password change.

const RESIGN_OWNER = 'resignDialog';

function locate(groups: readonly GroupRecord[], deviceId: string, ipAddress?: string) {
  for (const group of groups) {
    const device =
      group.devices.find((d) => d.id === deviceId) ??
      (ipAddress
        ? group.devices.find((d) => String(d.ip_address ?? '').trim() === ipAddress.trim())
        : undefined);
    if (device) return { group, device };
  }
  return null;
}

const shownName = (device: DeviceRecord) =>
  storedNickname(device.id) ?? (device.last_known_nickname || device.last_known_name || device.name || '');

function resignTarget(
  groupId: string,
  device: DeviceRecord,
  username?: string,
  successMessage?: string,
): ReSignInTarget {
  return {
    groupId,
    device,
    usbAttached: isDirectlyAttached(device.ip_address),
    successMessage,
    form: {
      name: shownName(device),
      ip_address: String(device.ip_address ?? '').trim(),
      username: username ?? String(device.username ?? ''),
      password: '',
      temperature_unit: device.temperature_unit ?? 'F',
    },
  };
}

/** What the side bar asks the dialogs to open: each request object opens once. */
export type SignInRequest = { kind: 'resign'; deviceId: string } | { kind: 'recovery'; start: RecoveryStart };

/**
 * `groups` is the side bar's groups data, so that a sign-in it starts shows its prompts
 * here. `onNetworkSignIn` hears of every successful re-sign-in and recovery-code sign-in;
 * `onUsbPasswordReset` reopens the USB unit's own sign-in after its password was reset.
 */
export function SignInDialogs({
  groups,
  request,
  onNetworkSignIn,
  onUsbPasswordReset,
}: {
  groups: SignInGroups;
  request?: SignInRequest | null;
  onNetworkSignIn?: (deviceId: string, address: string) => void;
  onUsbPasswordReset?: () => void;
}) {
  const { showSuccess } = useToastContext();
  const { navigateTo } = useNavigation();
  const { selection } = useSelection();
  const { refreshConnectionStates, getTopicValue, subscribeToDeviceTopics, unsubscribeFromDeviceTopics } =
    useMqttContext();
  const [resign, setResign] = useState<ReSignInTarget | null>(null);
  const [recovery, setRecovery] = useState<RecoveryStart | null>(null);
  const latest = useRef({ groups: groups.groups, refreshConnectionStates, navigateTo });
  latest.current = { groups: groups.groups, refreshConnectionStates, navigateTo };

  // A re-sign-in request names the unit by id or address; the unit's connection is
  // ended so that it comes back with the new login. A request from the Users or Profile
  // tab keeps the connection and the tab: the unit lacks only a session with its agent,
  // and the sign-in replaces the connection itself.
  useEffect(
    () =>
      onPageEvent('trigger-device-resign', (detail) => {
        const found = detail && locate(latest.current.groups, detail.deviceId, detail.ipAddress);
        if (!found) return;
        const { group, device } = found;
        setRecovery(null);
        setResign({
          ...resignTarget(
            group.id,
            device,
            undefined,
            detail.showPasswordResetSuccess ? PASSWORD_RESET_DONE : undefined,
          ),
          returnTo: detail.returnTo,
        });
        if (detail.returnTo) return;
        disconnectDevice(device.id).catch(() => {});
        void latest.current.refreshConnectionStates();
        emitPageEvent('deviceConnectionChanged', { deviceId: device.id, connected: false });
        void latest.current.navigateTo('alerts');
      }),
    [],
  );

  useEffect(() => {
    if (!request) return;
    if (request.kind === 'recovery') {
      setRecovery(request.start);
      return;
    }
    const found = locate(latest.current.groups, request.deviceId);
    if (found) setResign(resignTarget(found.group.id, found.device));
  }, [request]);

  // While a unit is signed in to over the network, and until the side bar's identity
  // check after it has run, the unit is not taken for the USB unit's twin.
  const resignId = resign?.device.id;
  const recoveryId = recovery?.device?.id;
  useEffect(() => (resignId ? holdIdentity(resignId) : undefined), [resignId]);
  useEffect(() => (recoveryId ? holdIdentity(recoveryId) : undefined), [recoveryId]);

  // "Forgot Password?" depends on whether the unit is in startup mode, which it
  // announces on its capabilities topic; held while the dialog is open.
  useEffect(() => {
    if (!resignId) return;
    void subscribeToDeviceTopics(resignId, [CAPABILITIES_TOPIC], RESIGN_OWNER);
    return () => void unsubscribeFromDeviceTopics(resignId, [CAPABILITIES_TOPIC], RESIGN_OWNER);
  }, [resignId, subscribeToDeviceTopics, unsubscribeFromDeviceTopics]);

  // A required password change replaces every other sign-in dialog.
  const pendingChange = groups.pendingPasswordChange;
  useEffect(() => {
    if (!pendingChange) return;
    setResign(null);
    setRecovery(null);
  }, [pendingChange]);

  // A dialog closes only itself: a sign-in that ends after another dialog took its
  // place must not close that one.
  const closeResign = useCallback(
    (target: ReSignInTarget) => setResign((current) => (current === target ? null : current)),
    [],
  );
  const signedIn = useCallback(
    (target: ReSignInTarget) => {
      closeResign(target);
      onNetworkSignIn?.(target.device.id, String(target.device.ip_address ?? ''));
      showSuccess('Device re-authenticated successfully');
      if (selection.deviceId === target.device.id) void navigateTo(target.returnTo ?? 'monitoring');
    },
    [closeResign, onNetworkSignIn, showSuccess, selection.deviceId, navigateTo],
  );

  return (
    <>
      {resign && (
        <ReSignInDialog
          key={resign.device.id}
          target={resign}
          groups={groups}
          startupMode={() => isSoloStartupAdmin(getTopicValue(resign.device.id, CAPABILITIES_TOPIC))}
          onClose={() => closeResign(resign)}
          onSignedIn={() => signedIn(resign)}
          onForgotPassword={(form) =>
            setRecovery({
              context: 'resign',
              usbAttached: resign.usbAttached,
              address: form.ip_address,
              groupId: resign.groupId,
              device: resign.device,
              name: form.name,
              temperatureUnit: form.temperature_unit,
            })
          }
        />
      )}
      {recovery && (
        <RecoveryCodeDialog
          start={recovery}
          groups={groups}
          onClose={() => setRecovery(null)}
          onSignedIn={(target) => {
            setResign(null);
            onNetworkSignIn?.(target.deviceId, target.address);
          }}
          onPasswordReset={(target, usbAttached) => {
            setRecovery(null);
            if (usbAttached) {
              if (onUsbPasswordReset) onUsbPasswordReset();
              else showSuccess(PASSWORD_RESET_DONE);
            } else
              emitPageEvent('trigger-device-resign', {
                deviceId: target.deviceId,
                ipAddress: target.address,
                showPasswordResetSuccess: true,
              });
          }}
        />
      )}
      {groups.pendingTwoFactor && (
        <TwoFactorModal
          challenge={groups.pendingTwoFactor}
          onSubmit={groups.submitTwoFactor}
          onCancel={groups.cancelTwoFactor}
        />
      )}
      {pendingChange && (
        <RequiredPasswordChangeDialog
          pending={pendingChange}
          onChanged={(done) => {
            groups.completePendingPasswordChange();
            const found = locate(groups.groups, '', done.ip);
            if (found)
              setResign(resignTarget(found.group.id, found.device, done.username, PASSWORD_RESET_DONE));
            else showSuccess('Password updated successfully. Please sign in with your new password.');
          }}
        />
      )}
    </>
  );
}
