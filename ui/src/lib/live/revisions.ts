import type { TopicUpdate } from './parse-batch';

// Only a newer revision per unit and topic is accepted, so that an older value that
// arrives late never overwrites a newer one. A released topic accepts again only an
// update that carries a revision.

export interface RevisionEntry {
  revision?: number;
  receivedAt?: number;
  receivedSequence?: number;
  /** Revision of the last live sample ("mqtt" or "reconcile"). */
  sampleRevision?: number;
  /** Page time of the last change, ms. */
  observedAt: number;
  released: boolean;
}

export type RevisionMap = Map<string, RevisionEntry>;

export const topicKey = (deviceId: string, topic: string) => `${deviceId}/${topic}`;

export function acceptUpdate(map: RevisionMap, update: TopicUpdate, now: number): boolean {
  const key = topicKey(update.deviceId, update.topic);
  const entry = map.get(key);
  if (entry) {
    if (update.revision === undefined && entry.released) return false;
    if (update.revision !== undefined && entry.revision !== undefined && update.revision <= entry.revision) {
      return false;
    }
  }
  const live = update.source === 'mqtt' || update.source === 'reconcile';
  map.set(key, {
    revision: update.revision ?? entry?.revision,
    receivedAt: update.receivedAt ?? entry?.receivedAt,
    receivedSequence: update.receivedSequence ?? entry?.receivedSequence,
    sampleRevision: live ? update.revision : entry?.sampleRevision,
    observedAt: now,
    released: false,
  });
  return true;
}

/**
 * Marks a topic released unless it was delivered again after the release (its stored
 * revision is above the released one). True when the caller must drop its values.
 */
export function releaseTopic(
  map: RevisionMap,
  deviceId: string,
  topic: string,
  releasedRevision: number | undefined,
  now: number,
): boolean {
  const key = topicKey(deviceId, topic);
  const entry = map.get(key);
  if (releasedRevision !== undefined && entry?.revision !== undefined && entry.revision > releasedRevision) {
    return false;
  }
  map.set(key, {
    ...(entry ?? {}),
    revision: releasedRevision ?? entry?.revision,
    observedAt: now,
    released: true,
  });
  return true;
}

export function topicSampleVersion(map: RevisionMap, deviceId: string, topic: string): number | undefined {
  const entry = map.get(topicKey(deviceId, topic));
  return entry && !entry.released ? entry.sampleRevision : undefined;
}
