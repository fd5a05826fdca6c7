import type { UnitUser } from '../../lib/auth/unit-user';
import { roleLabel } from '../../lib/units/roles';
import {
  isDisabledUser,
  isSelectable,
  listedName,
  rightsFor,
  type Acting,
  userKey,
} from '../../lib/users/user-admin';

// The accounts of a unit with their selection boxes and row actions.

const ROLE_INFO: readonly [string, string][] = [
  [
    'Startup Admin:',
    ' Can create a single admin but cannot view/delete users. Access to all other features. User cannot be deleted.',
  ],
  ['Admin:', ' Can create/delete/disable users and has access to all features.'],
  ['Technician:', ' Can perform most configurations & service modes, no user management.'],
  ['Limited:', ' Can edit schedules/control setpoints, and monitor data.'],
  ['Default:', ' Can only monitor data and change control setpoints.'],
];

export function UserTable({
  users,
  anyUsers,
  usersMode,
  acting,
  selected,
  onSelect,
  onSelectAll,
  onEdit,
  onToggleStatus,
  onHardDelete,
}: {
  users: readonly UnitUser[];
  anyUsers: boolean;
  usersMode: boolean;
  acting: Acting;
  selected: ReadonlySet<string>;
  onSelect: (id: string) => void;
  onSelectAll: () => void;
  onEdit: (user: UnitUser) => void;
  onToggleStatus: (user: UnitUser) => void;
  onHardDelete: (user: UnitUser) => void;
}) {
  const selectable = users.filter(isSelectable);
  const allSelected = selectable.length > 0 && selectable.every((u) => selected.has(userKey(u)));
  return (
    <table className="users-table">
      <thead>
        <tr className="font-14-medium">
          {usersMode && (
            <th>
              <input
                type="checkbox"
                aria-label="Select all users"
                checked={allSelected}
                onChange={onSelectAll}
              />
            </th>
          )}
          <th>Name (Username)</th>
          <th>
            Role{' '}
            <span className="users-role-info" tabIndex={0} aria-label="User Roles">
              i
              <span className="users-role-popup font-12-regular" role="tooltip">
                <strong>User Roles</strong>
                {ROLE_INFO.map(([head, body]) => (
                  <span key={head}>
                    <strong>{head}</strong>
                    {body}
                  </span>
                ))}
              </span>
            </span>
          </th>
          <th>Actions</th>
        </tr>
      </thead>
      <tbody>
        {users.length === 0 && (
          <tr>
            <td colSpan={usersMode ? 4 : 3} className="font-14-regular">
              {anyUsers ? 'No users match your search.' : 'No Users'}
            </td>
          </tr>
        )}
        {users.map((user) => {
          const id = userKey(user);
          const disabled = isDisabledUser(user);
          const rights = rightsFor(acting, user);
          const self = user.username === acting.username;
          return (
            <tr
              key={id}
              className={`users-row font-14-regular${disabled ? ' disabled' : ''}`}
              data-username={user.username}
            >
              {usersMode && (
                <td>
                  <input
                    type="checkbox"
                    aria-label={`Select ${user.username}`}
                    checked={selected.has(id)}
                    disabled={!isSelectable(user)}
                    title={
                      user.role === 1
                        ? 'Startup Admin cannot be transferred, to disable please use the actions section.'
                        : disabled
                          ? 'Disabled users cannot be selected'
                          : undefined
                    }
                    onChange={() => onSelect(id)}
                  />
                </td>
              )}
              <td>
                {listedName(user)}
                {self && (
                  <span className="users-self" title="Your Profile">
                    {' '}
                    ★
                  </span>
                )}
                {disabled && <span className="users-badge">Inactive</span>}
                {!disabled && user.mustChangePassword && (
                  <span className="users-badge" title="User has not signed in and changed their password yet">
                    Pending Setup
                  </span>
                )}
              </td>
              <td>{roleLabel(user.role)}</td>
              <td className="users-actions">
                {!disabled && (
                  <button
                    type="button"
                    title="Edit user"
                    aria-label={`Edit ${user.username}`}
                    disabled={!rights.edit}
                    onClick={() => onEdit(user)}
                  >
                    Edit
                  </button>
                )}
                {usersMode && (
                  <button
                    type="button"
                    title={
                      self
                        ? 'You cannot disable your own account'
                        : disabled
                          ? 'Restore user'
                          : 'Disable user'
                    }
                    aria-label={`${disabled ? 'Restore' : 'Disable'} ${user.username}`}
                    disabled={disabled ? !rights.restore : !rights.disable}
                    onClick={() => onToggleStatus(user)}
                  >
                    {disabled ? 'Restore' : 'Disable'}
                  </button>
                )}
                {usersMode && disabled && (
                  <button
                    type="button"
                    title={
                      user.role === 1
                        ? 'Startup Admin cannot be permanently deleted'
                        : 'Permanently delete user (cannot be undone)'
                    }
                    aria-label={`Delete ${user.username}`}
                    disabled={!rights.hardDelete}
                    onClick={() => onHardDelete(user)}
                  >
                    Delete
                  </button>
                )}
              </td>
            </tr>
          );
        })}
      </tbody>
    </table>
  );
}
