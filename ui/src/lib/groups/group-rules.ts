import { OTG_GROUP_NAME, type GroupRecord } from './records';

// The rules a group name passes in Add New Group and Edit Group, and the group chosen
// after the selected group is deleted.

export const GROUP_NAME_MAX = 64;

/** The error text of the first failed rule, or null. `editing` is left out of the duplicates. */
export function groupNameError(
  name: string,
  groups: readonly Pick<GroupRecord, 'id' | 'name'>[],
  editing: string | null = null,
): string | null {
  const trimmed = name.trim();
  if (trimmed === '') return 'Group name cannot be empty';
  if (trimmed.length > GROUP_NAME_MAX) return 'Group name too long (max 64 chars)';
  if (!/^[\p{L}\p{N} _-]+$/u.test(trimmed))
    return 'Group name contains invalid characters (allowed: letters, numbers, space, -, _)';
  const lower = trimmed.toLowerCase();
  if (groups.some((g) => g.id !== editing && g.name.trim().toLowerCase() === lower))
    return 'A group with this name already exists';
  return null;
}

/** Favourites first, then the others, without the hidden group of the USB-attached unit. */
export function listedGroups(groups: readonly GroupRecord[]): GroupRecord[] {
  const own = groups.filter((g) => g.name !== OTG_GROUP_NAME);
  return [...own.filter((g) => g.is_favorite), ...own.filter((g) => !g.is_favorite)];
}

/** The group that takes the deleted one's place in the listed order, clamped to the last. */
export function groupAfterDelete(before: readonly GroupRecord[], deletedId: string): string | null {
  const listed = listedGroups(before);
  const index = listed.findIndex((g) => g.id === deletedId);
  const rest = listed.filter((g) => g.id !== deletedId);
  if (rest.length === 0) return null;
  return rest[Math.min(Math.max(index, 0), rest.length - 1)].id;
}
