import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { useConfirm } from '../../components/dialogs/useConfirm';
import { useToastContext } from '../../lib/toasts/toast-context';
import { displayEntry, isRateLimited, normalizeAuthError, requiresReauth } from '../../lib/auth/auth-errors';
import { CAPABILITIES_TOPIC, isSoloStartupAdmin } from '../../lib/auth/capabilities';
import { corvaneAuth } from '../../lib/auth/corvane-auth';
import type { UnitUser } from '../../lib/auth/unit-user';
import { emitPageEvent, invoke, onPageEvent } from '../../lib/bridge';
import { useDeviceData, useMqttContext } from '../../lib/connection/MqttProvider';
import { readGroups, type GroupRecord } from '../../lib/groups/records';
import { auditLog } from '../../lib/unit-client/audit-log';
import {
  ROLE_FILTER_OPTIONS,
  actingRole,
  bulkDisableTargets,
  filterUsers,
  isDisabledUser,
  isSelectable,
  keepSelectable,
  orderUsers,
  rightsFor,
  roleFilterLabel,
  type Acting,
  userKey,
} from '../../lib/users/user-admin';
import { AddUserDialog } from './AddUserDialog';
import { EditUserDialog } from './EditUserDialog';
import { TransferUsersModal } from './TransferUsersModal';
import { UserTable } from './UserTable';
import './users.css';

// The Users tab (an Admin's view of a unit's accounts) and the Profile tab (one's own
// account; a Start Up Admin also creates the unit's first Admin there).

export type UsersMode = 'users' | 'profile';
const OWNER = 'UsersPage';
const RECONNECT_RELOAD_MS = 500;

const failureText = (failure: unknown, fallback: string) => normalizeAuthError(failure).message || fallback;

export function UsersPage({
  mode,
  deviceId,
  ipAddress,
}: {
  mode: UsersMode;
  deviceId: string;
  ipAddress: string;
}) {
  const ip = ipAddress.trim();
  const usersMode = mode === 'users';
  const mqtt = useMqttContext();
  const deviceData = useDeviceData();
  const toasts = useToastContext();
  const toast = useMemo(() => ({ success: toasts.showSuccess, error: toasts.showError }), [toasts]);
  const connected = mqtt.isDeviceConnected(deviceId);

  const [users, setUsers] = useState<UnitUser[]>([]);
  const [currentUsername, setCurrentUsername] = useState('');
  const [loading, setLoading] = useState(true);
  const [error, setError] = useState<string | null>(null);
  const [rateLimited, setRateLimited] = useState(false);
  // The action the error offers ("Log in" when the unit has no session for us).
  const [errorAction, setErrorAction] = useState<string | null>(null);
  const [search, setSearch] = useState('');
  const [roles, setRoles] = useState<number[]>([]);
  const [filterOpen, setFilterOpen] = useState(false);
  const [selected, setSelected] = useState<Set<string>>(new Set());
  const [hasRegularAdmin, setHasRegularAdmin] = useState<boolean | null>(null);
  const [startupFlow, setStartupFlow] = useState(false);
  const [groups, setGroups] = useState<GroupRecord[]>([]);
  const [adding, setAdding] = useState(false);
  const [editing, setEditing] = useState<UnitUser | null>(null);
  const [transferring, setTransferring] = useState(false);
  const generation = useRef(0);
  const [question, confirm] = useConfirm();

  const capabilities = deviceData.get(`${deviceId}/${CAPABILITIES_TOPIC}`);
  const startupMode = useMemo(() => {
    if (capabilities === undefined) return false;
    try {
      return isSoloStartupAdmin(JSON.parse(capabilities));
    } catch {
      return false;
    }
  }, [capabilities]);

  useEffect(() => {
    void mqtt.subscribeToDeviceTopics(deviceId, [CAPABILITIES_TOPIC], OWNER);
    return () => {
      void mqtt.unsubscribeFromDeviceTopics(deviceId, [CAPABILITIES_TOPIC], OWNER);
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [deviceId]);

  const load = useCallback(async () => {
    const run = ++generation.current;
    const current = () => run === generation.current;
    setLoading(true);
    setError(null);
    setRateLimited(false);
    setErrorAction(null);
    if (!connected) {
      setError('Device is disconnected. Please wait for reconnection.');
      setLoading(false);
      return;
    }
    try {
      const all = readGroups(await invoke('get_groups'));
      if (!current()) return;
      setGroups(all);
      const device = all
        .flatMap((g) => g.devices)
        .find((d) => d.id === deviceId || String(d.ip_address ?? '').trim() === ip);
      const username = typeof device?.username === 'string' ? device.username : '';
      setCurrentUsername(username);
      if (usersMode) {
        if (!ip) throw new Error('Select a device to view users');
        const list = await corvaneAuth.listUsers(ip);
        if (current()) setUsers(list);
      } else {
        if (!ip) throw new Error('Select a device to view profile');
        if (!username) throw new Error('Something went wrong. Please try again.');
        const user = await corvaneAuth.getUser(ip, username);
        if (!current()) return;
        if (!user) throw new Error('User not found');
        setUsers([user]);
        setStartupFlow(user.role === 1);
        setHasRegularAdmin(user.hasRegularAdmin ?? null);
      }
    } catch (failure) {
      if (!current()) return;
      const record = normalizeAuthError(failure);
      if (isRateLimited(record)) setRateLimited(true);
      if (requiresReauth(record))
        setErrorAction(displayEntry(record.code, record.message).action ?? 'Log in');
      setError(failureText(failure, usersMode ? 'Failed to load users' : 'Failed to load profile'));
    } finally {
      if (current()) setLoading(false);
    }
  }, [connected, deviceId, ip, usersMode]);

  const wasConnected = useRef(connected);
  useEffect(() => {
    const reconnected = !wasConnected.current && connected;
    wasConnected.current = connected;
    if (!reconnected) {
      void load();
      return;
    }
    const timer = setTimeout(() => void load(), RECONNECT_RELOAD_MS);
    return () => clearTimeout(timer);
  }, [load, connected]);

  // A connection replaced within the grace for a lost one (a new sign-in) never reads as
  // disconnected: its return reloads the page all the same.
  const latestLoad = useRef(load);
  latestLoad.current = load;
  useEffect(() => {
    let timer: ReturnType<typeof setTimeout> | undefined;
    const off = onPageEvent('deviceReconnected', (detail) => {
      if (detail?.deviceId !== deviceId) return;
      clearTimeout(timer);
      timer = setTimeout(() => void latestLoad.current(), RECONNECT_RELOAD_MS);
    });
    return () => {
      off();
      clearTimeout(timer);
    };
  }, [deviceId]);

  useEffect(() => setSelected((s) => keepSelectable(s, users)), [users]);

  const acting: Acting = { role: actingRole(users, currentUsername), username: currentUsername };
  const ordered = orderUsers(users, currentUsername);
  const listed = usersMode ? filterUsers(ordered, search, roles) : ordered;

  const toggleStatus = async (user: UnitUser) => {
    if (loading) return;
    if (!ip) return setError('Select a device to manage users');
    const enable = isDisabledUser(user);
    const sure = await confirm({
      title: enable ? 'Enable User' : 'Disable User',
      text: `${enable ? 'Enable user ' : 'Disable user '}${user.username}?`,
      confirmLabel: enable ? 'Enable' : 'Disable',
    });
    if (!sure) return;
    const rights = rightsFor(acting, user);
    if (enable ? !rights.restore : !rights.disable) return setError('You cannot change this account status');
    try {
      if (enable) {
        await corvaneAuth.reactivateUser(ip, user.username);
        void auditLog.recordUserAction(ip, 'User Reactivated', user.username);
      } else {
        await corvaneAuth.deleteUser(ip, user.username);
        void auditLog.recordUserAction(ip, 'User Deactivated', user.username);
        setSelected((s) => {
          const next = new Set(s);
          next.delete(userKey(user));
          return next;
        });
      }
      toast.success(`User "${user.username}" ${enable ? 'enabled' : 'disabled'} successfully`);
      void load();
    } catch (failure) {
      const message = failureText(failure, enable ? 'Failed to enable user' : 'Failed to disable user');
      setError(message);
      toast.error(message);
    }
  };

  const hardDelete = async (user: UnitUser) => {
    if (loading) return;
    if (!ip) return setError('Select a device to manage users');
    const sure = await confirm({
      title: 'Delete User',
      text: `PERMANENTLY DELETE user "${user.username}"?\n\nThis action CANNOT be undone. The user will be removed from the database forever.`,
      confirmLabel: 'Delete',
    });
    if (!sure) return;
    if (!rightsFor(acting, user).hardDelete) return setError('You cannot permanently delete this account');
    try {
      await corvaneAuth.hardDeleteUser(ip, user.username);
      void auditLog.recordUserAction(ip, 'User Permanently Deleted', user.username);
      toast.success(`User "${user.username}" permanently deleted`);
      void load();
    } catch (failure) {
      const message = failureText(failure, 'Failed to permanently delete user');
      setError(message);
      toast.error(message);
    }
  };

  const bulkDisable = async () => {
    if (loading) return;
    if (!ip) return setError('Select a device to manage users');
    if (selected.size === 0) return setError('Select users to manage');
    const eligible = bulkDisableTargets(users, selected, acting);
    if (eligible.length === 0) return toast.error('No selected accounts can be disabled');
    const sure = await confirm({
      title: 'Disable Users',
      text: `Disable ${eligible.length} selected user(s)?`,
      confirmLabel: 'Disable',
    });
    if (!sure) return;
    let done = 0;
    let failed = 0;
    try {
      for (const user of eligible) {
        if (!rightsFor(acting, user).disable) continue;
        try {
          await corvaneAuth.deleteUser(ip, user.username);
          void auditLog.recordUserAction(ip, 'User Deactivated', user.username);
          done += 1;
        } catch {
          failed += 1;
        }
      }
      if (done > 0) toast.success(`${done} user(s) disabled successfully`);
      if (failed > 0) toast.error(`Failed to disable ${failed} user(s)`);
      setSelected(new Set());
      void load();
    } catch (failure) {
      setError(failureText(failure, 'Failed to disable users'));
    }
  };

  const openEdit = (user: UnitUser) => {
    if (!ip) return setError('Select a device to manage users');
    if (!rightsFor(acting, user).edit) return toast.error('You cannot edit this account');
    setEditing(user);
  };

  const selectable = listed.filter(isSelectable);
  const eligibleForDisable = bulkDisableTargets(users, selected, acting).length > 0;
  const connectionMap = new Map(Object.entries(mqtt.connectionStates));

  return (
    <div className="users-page">
      <header className="users-header">
        <h2 className="font-20-semibold">{usersMode ? 'User Management' : 'My Profile'}</h2>
        {usersMode && (
          <button type="button" className="dialog-button" title="Refresh" onClick={() => void load()}>
            Reload Users
          </button>
        )}
      </header>
      {loading ? (
        <p className="font-14-regular">Loading...</p>
      ) : error ? (
        <div className="users-error font-14-regular" role="alert">
          {connected ? error : 'Device is disconnected. Waiting for connection...'}
          {connected && errorAction && (
            <>
              <span className="font-12-regular">
                Sign in to this unit with one of its own accounts to manage its users.
              </span>
              <button
                type="button"
                className="dialog-button primary"
                onClick={() =>
                  emitPageEvent('trigger-device-resign', { deviceId, ipAddress: ip, returnTo: mode })
                }
              >
                {errorAction}
              </button>
            </>
          )}
          {connected && !rateLimited && (
            <button type="button" className="dialog-button" onClick={() => void load()}>
              Retry
            </button>
          )}
        </div>
      ) : (
        <>
          {usersMode && (
            <div className="users-filters">
              <input
                className="dialog-input font-14-regular"
                placeholder="Search user..."
                aria-label="Search users by name or username"
                value={search}
                onChange={(e) => setSearch(e.target.value)}
              />
              <div className="users-role-filter">
                <button type="button" className="dialog-button" onClick={() => setFilterOpen((o) => !o)}>
                  {roleFilterLabel(roles)}
                </button>
                {filterOpen && (
                  <div className="users-role-options">
                    {ROLE_FILTER_OPTIONS.map(([role, label]) => (
                      <label key={role} className="font-14-regular">
                        <input
                          type="checkbox"
                          checked={roles.includes(role)}
                          onChange={() =>
                            setRoles((r) => (r.includes(role) ? r.filter((x) => x !== role) : [...r, role]))
                          }
                        />
                        {label}
                      </label>
                    ))}
                    <button type="button" className="dialog-button" onClick={() => setRoles([])}>
                      Clear filters
                    </button>
                  </div>
                )}
              </div>
            </div>
          )}
          {(usersMode || startupFlow) && (
            <div className="users-action-block">
              {usersMode && (
                <>
                  <button
                    type="button"
                    className="dialog-button"
                    disabled={loading || selected.size === 0}
                    title={
                      selected.size === 0 ? 'Select users first' : 'Transfer selected users to other devices'
                    }
                    onClick={() =>
                      selected.size === 0
                        ? toast.error('Please select at least one user to transfer')
                        : setTransferring(true)
                    }
                  >
                    Transfer Users
                  </button>
                  <button
                    type="button"
                    className="dialog-button"
                    disabled={loading || !eligibleForDisable}
                    title={
                      eligibleForDisable ? 'Disable eligible selected users' : 'Select other users first'
                    }
                    onClick={() => void bulkDisable()}
                  >
                    Disable Users
                  </button>
                  <button type="button" className="dialog-button primary" onClick={() => setAdding(true)}>
                    Add User
                  </button>
                </>
              )}
              {!usersMode && startupFlow && (
                <>
                  <button
                    type="button"
                    className={`dialog-button primary${hasRegularAdmin === false ? ' users-pulse' : ''}`}
                    disabled={hasRegularAdmin === true}
                    onClick={() => setAdding(true)}
                  >
                    {hasRegularAdmin === true ? 'Admin Added Already' : 'Add Admin'}
                  </button>
                  {hasRegularAdmin === true && (
                    <span className="font-12-regular">An Admin user already exists for this device.</span>
                  )}
                  {hasRegularAdmin === null && (
                    <span className="font-12-regular">
                      Admin status is unavailable from this device. Add Admin will check whether an account
                      can be created.
                    </span>
                  )}
                </>
              )}
            </div>
          )}
          <UserTable
            users={listed}
            anyUsers={users.length > 0}
            usersMode={usersMode}
            acting={acting}
            selected={selected}
            onSelect={(id) =>
              setSelected((s) => {
                const next = new Set(s);
                if (next.has(id)) next.delete(id);
                else next.add(id);
                return next;
              })
            }
            onSelectAll={() =>
              setSelected((s) =>
                selectable.every((u) => s.has(userKey(u)))
                  ? new Set()
                  : new Set(selectable.map((u) => userKey(u))),
              )
            }
            onEdit={openEdit}
            onToggleStatus={(u) => void toggleStatus(u)}
            onHardDelete={(u) => void hardDelete(u)}
          />
        </>
      )}
      {question}
      {adding && (
        <AddUserDialog
          ip={ip}
          startupFlow={!usersMode && startupFlow}
          toast={toast}
          onCreated={() => startupFlow && setHasRegularAdmin(true)}
          onClose={(created) => {
            setAdding(false);
            if (created) void load();
          }}
        />
      )}
      {editing && (
        <EditUserDialog
          ip={ip}
          deviceId={deviceId}
          user={editing}
          acting={acting}
          startupMode={startupMode}
          toast={toast}
          onClose={() => setEditing(null)}
          onSaved={() => void load()}
          onUserChanged={(fresh) => {
            setEditing(fresh);
            setUsers((list) => list.map((u) => (u.username === fresh.username ? fresh : u)));
          }}
        />
      )}
      {transferring && (
        <TransferUsersModal
          sourceIp={ip}
          sourceId={deviceId}
          selectedIds={selected}
          users={users}
          groups={groups}
          connectionStates={connectionMap}
          toast={toast}
          onClose={() => setTransferring(false)}
        />
      )}
    </div>
  );
}
