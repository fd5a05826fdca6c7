// The connection context's map of display values, key "<deviceId>/<topic>", bounded per
// unit and in all. Subscribed topics are never dropped; insertion order is age.

export const MAX_ENTRIES_PER_DEVICE = 1500;
export const MAX_ENTRIES_TOTAL = 20000;

const deviceOf = (key: string) => key.slice(0, key.indexOf('/'));

/** The merged map, or `current` itself when no value differs. */
export function mergeDeviceData(
  current: ReadonlyMap<string, string>,
  updates: ReadonlyMap<string, string>,
  isSubscribed: (key: string) => boolean,
  limits = { perDevice: MAX_ENTRIES_PER_DEVICE, total: MAX_ENTRIES_TOTAL },
): ReadonlyMap<string, string> {
  let differs = false;
  for (const [key, value] of updates) {
    if (current.get(key) !== value) {
      differs = true;
      break;
    }
  }
  if (!differs) return current;
  const next = new Map(current);
  for (const [key, value] of updates) next.set(key, value);

  // No unit can be over its bound while the whole map is within it: the common case
  // needs no count.
  if (next.size <= Math.min(limits.perDevice, limits.total)) return next;
  const batchDevices = new Set([...updates.keys()].map(deviceOf));
  const counts = new Map<string, number>();
  for (const key of next.keys()) counts.set(deviceOf(key), (counts.get(deviceOf(key)) ?? 0) + 1);
  for (const [deviceId, count] of counts) {
    let excess = count - limits.perDevice;
    if (excess <= 0) continue;
    for (const key of next.keys()) {
      if (excess <= 0) break;
      if (deviceOf(key) !== deviceId || isSubscribed(key)) continue;
      next.delete(key);
      excess--;
    }
  }
  let excess = next.size - limits.total;
  if (excess > 0) {
    for (const key of next.keys()) {
      if (excess <= 0) break;
      if (batchDevices.has(deviceOf(key)) || isSubscribed(key)) continue;
      next.delete(key);
      excess--;
    }
  }
  return next;
}
