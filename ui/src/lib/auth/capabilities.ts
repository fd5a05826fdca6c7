// The unit's "user/manage/capabilities" announcement as the sign-in screens read it.

export const CAPABILITIES_TOPIC = 'user/manage/capabilities';

/** A unit whose only account is its Start Up Admin: passwords are reset at the unit. */
export function isSoloStartupAdmin(capabilities: unknown): boolean {
  let value = capabilities;
  if (typeof value === 'string') {
    try {
      value = JSON.parse(value);
    } catch {
      return false;
    }
  }
  if (typeof value !== 'object' || value === null) return false;
  const { provider, isSoloStartupAdmin: solo } = value as {
    provider?: unknown;
    isSoloStartupAdmin?: unknown;
  };
  return provider === 'corvane-auth' && solo === true;
}
