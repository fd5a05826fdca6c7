import type { useGroups } from '../../lib/groups/useGroups';

/** The groups data the sign-in dialogs drive: one instance, shared by all of them. */
export type SignInGroups = ReturnType<typeof useGroups>;
