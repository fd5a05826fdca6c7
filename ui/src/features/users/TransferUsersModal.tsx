import { useEffect, useMemo, useState } from 'react';
import { createPortal } from 'react-dom';
import { TargetPicker, useTargetChoice, type TargetGroup } from '../../components/target-picker/TargetPicker';
import { normalizeAuthError } from '../../lib/auth/auth-errors';
import { corvaneAuth } from '../../lib/auth/corvane-auth';
import type { UnitUser } from '../../lib/auth/unit-user';
import { storedRole, unitDisplayName } from '../../lib/devices/metadata';
import type { GroupRecord } from '../../lib/groups/records';
import { leadingNumber } from '../../lib/schedule/schedule-writes';
import { auditLog } from '../../lib/unit-client/audit-log';
import {
  exportFailureText,
  importFailure,
  transferPassphrase,
  usersTransferResult,
  type ImportAnswer,
  userKey,
} from '../../lib/users/user-admin';

// Copies chosen accounts to other units: the source exports them under a passphrase
// made for this one transfer, and each chosen target imports them with it.

const TAG = '[TransferUsersModal]';

/** Connected units other than the source where the session is an Admin and the version is at least 1.3. */
export function userTransferTargets(
  groups: readonly GroupRecord[],
  connected: ReadonlyMap<string, boolean>,
  sourceId: string,
  role: (deviceId: string) => number | null = storedRole,
): TargetGroup[] {
  return groups
    .map((group) => ({
      id: group.id,
      name: group.name,
      units: group.devices
        .map((device, index) => ({ device, index }))
        .filter(
          ({ device }) =>
            device.id !== sourceId &&
            connected.get(device.id) === true &&
            role(device.id) === 2 &&
            leadingNumber(typeof device.last_known_version === 'string' ? device.last_known_version : null) >=
              1.3,
        )
        .map(({ device, index }) => ({
          id: device.id,
          name: unitDisplayName(device, index),
          ip: String(device.ip_address ?? '').trim(),
        })),
    }))
    .filter((group) => group.units.length > 0);
}

const messageOf = (failure: unknown) => normalizeAuthError(failure).message || 'Unknown error';

export function TransferUsersModal({
  sourceIp,
  sourceId,
  selectedIds,
  users,
  groups,
  connectionStates,
  onClose,
  toast,
}: {
  sourceIp: string;
  sourceId: string;
  selectedIds: ReadonlySet<string>;
  users: readonly UnitUser[];
  groups: readonly GroupRecord[];
  connectionStates: ReadonlyMap<string, boolean>;
  onClose: () => void;
  toast: { success: (text: string) => void; error: (text: string) => void };
}) {
  const targets = useMemo(
    () => userTransferTargets(groups, connectionStates, sourceId),
    [groups, connectionStates, sourceId],
  );
  const choice = useTargetChoice(targets);
  const [passphrase] = useState(() => transferPassphrase());
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const chosenUsers = users.filter((u) => selectedIds.has(userKey(u)));
  const pending = chosenUsers.filter((u) => u.mustChangePassword).length;

  useEffect(() => {
    const onKey = (event: KeyboardEvent) => event.key === 'Escape' && onClose();
    document.addEventListener('keydown', onKey);
    return () => document.removeEventListener('keydown', onKey);
  }, [onClose]);

  const run = async () => {
    if (choice.chosen.length === 0) return setError('Please select at least one target device');
    if (chosenUsers.length === 0) return setError('Please select at least one user to transfer');
    setBusy(true);
    setError(null);
    try {
      let envelope: unknown;
      try {
        const answer = (await corvaneAuth.exportUsers(sourceIp, passphrase)) as { envelope?: unknown } | null;
        if (!answer || answer.envelope === undefined || answer.envelope === null)
          throw new Error('Failed to export users: Invalid response');
        envelope = answer.envelope;
      } catch (failure) {
        setError(exportFailureText(messageOf(failure)));
        return;
      }
      const failures: string[] = [];
      let done = 0;
      const listed = new Map(targets.flatMap((g) => g.units).map((u) => [u.id, u]));
      for (const target of choice.chosen) {
        const unit = listed.get(target.id);
        if (!unit) {
          failures.push(`${target.id}: Device not found`);
          continue;
        }
        if (!unit.ip) {
          failures.push(`${unit.name}: No IP address`);
          continue;
        }
        try {
          const answer = ((await corvaneAuth.importUsers(unit.ip, passphrase, envelope)) ??
            {}) as ImportAnswer;
          const failure = importFailure(unit.name, answer);
          if (failure) {
            console.warn(`${TAG} import on ${unit.id}`, answer.errors);
            failures.push(failure);
            continue;
          }
          done += 1;
          const count = Number(answer.imported ?? 0) + Number(answer.updated ?? 0);
          void auditLog.sendActionRecord(unit.id, `Users Imported: ${count}`, unit.ip);
        } catch (failure) {
          failures.push(`${unit.name || unit.id}: ${messageOf(failure)}`);
        }
      }
      const result = usersTransferResult(done, failures);
      if (result.ok) {
        toast.success(result.text);
        onClose();
      } else setError(result.text);
    } finally {
      setBusy(false);
    }
  };

  return createPortal(
    <div className="transfer-root">
      <div className="transfer-backdrop" onClick={onClose} />
      <section className="transfer-dialog" role="dialog" aria-modal="true" aria-label="Transfer Users">
        <h2 className="font-20-semibold">Transfer Users</h2>
        <p className="font-14-regular">
          Transferring {chosenUsers.length} user{chosenUsers.length === 1 ? '' : 's'} from the source device.
        </p>
        <p className="font-12-regular">
          <strong>Note:</strong> 2FA settings will not be transferred. Users must re-enroll on target devices.
        </p>
        {pending > 0 && (
          <div className="users-warning font-12-regular">
            <strong>
              {pending} Pending Setup User{pending === 1 ? '' : 's'}
            </strong>
            <p>
              These users haven&apos;t completed initial setup. You&apos;ll need to set temporary passwords
              for them on the target {choice.chosen.length > 1 ? 'devices' : 'device'} so they can sign in.
            </p>
          </div>
        )}
        <div className="transfer-targets-header">
          <span className="font-14-medium">Target Devices</span>
          <button type="button" className="dialog-button" onClick={choice.selectAll}>
            Select All
          </button>
        </div>
        <p className="font-12-regular">
          Only showing connected devices where you have admin role and version ≥1.3
        </p>
        {targets.length === 0 ? (
          <div className="font-14-regular">
            No eligible devices available.
            <p className="font-12-regular">Transfer requires admin role and device version ≥1.3</p>
          </div>
        ) : (
          <TargetPicker targets={targets} choice={choice} />
        )}
        {error && (
          <p className="dialog-error font-14-regular" role="alert">
            {error}
          </p>
        )}
        <div className="dialog-actions">
          <button
            type="button"
            className="dialog-button primary"
            disabled={choice.chosen.length === 0 || busy || targets.length === 0}
            onClick={() => void run()}
          >
            Transfer
          </button>
        </div>
        {busy && (
          <div className="transfer-busy" role="status">
            Transferring users...
          </div>
        )}
      </section>
    </div>,
    document.body,
  );
}
