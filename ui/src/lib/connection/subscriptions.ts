// Topic subscriptions held per unit and owner. A topic stays subscribed on the unit as
// long as any owner holds it; the union also protects values from eviction.

export class SubscriptionTable {
  private owners = new Map<string, Map<string, Set<string>>>();
  private unions = new Map<string, Set<string>>();

  add(deviceId: string, owner: string, topics: readonly string[]) {
    let byOwner = this.owners.get(deviceId);
    if (!byOwner) this.owners.set(deviceId, (byOwner = new Map()));
    let set = byOwner.get(owner);
    if (!set) byOwner.set(owner, (set = new Set()));
    for (const topic of topics) set.add(topic);
    this.recompute(deviceId);
  }

  remove(deviceId: string, owner: string, topics: readonly string[]) {
    const byOwner = this.owners.get(deviceId);
    const set = byOwner?.get(owner);
    if (!byOwner || !set) return;
    for (const topic of topics) set.delete(topic);
    if (set.size === 0) byOwner.delete(owner);
    if (byOwner.size === 0) this.owners.delete(deviceId);
    this.recompute(deviceId);
  }

  dropDevice(deviceId: string) {
    this.owners.delete(deviceId);
    this.unions.delete(deviceId);
  }

  has(deviceId: string, topic: string): boolean {
    return this.unions.get(deviceId)?.has(topic) ?? false;
  }

  devices(): string[] {
    return [...this.unions.keys()];
  }

  private recompute(deviceId: string) {
    const union = new Set<string>();
    for (const set of this.owners.get(deviceId)?.values() ?? []) for (const t of set) union.add(t);
    if (union.size === 0) this.unions.delete(deviceId);
    else this.unions.set(deviceId, union);
  }
}

export function inFlightKey(deviceId: string, owner: string, topics: readonly string[]) {
  return [deviceId, owner, [...topics].sort().join(',')].join('|');
}

export function cleanTopics(topics: readonly unknown[]): string[] {
  return topics.filter((t): t is string => typeof t === 'string' && t.trim() !== '');
}
