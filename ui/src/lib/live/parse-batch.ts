// The `device_data_batch` event in every shape it may take: the normal form
// {critical: [...], batches: [{deviceId, updates: [...]}]}, a single update, a list of
// either, and any of these as JSON text. One malformed part rejects the whole batch.

export type UpdateSource = 'mqtt' | 'snapshot' | 'reconcile' | 'unknown';

export interface TopicUpdate {
  deviceId: string;
  topic: string;
  payload: string;
  revision?: number;
  receivedAt?: number;
  receivedSequence?: number;
  source: UpdateSource;
  retain: boolean;
  live: boolean;
}

export const MAX_BATCH_DEPTH = 8;

export class BatchError extends Error {}

type Json = Record<string, unknown>;

const isObject = (value: unknown): value is Json =>
  typeof value === 'object' && value !== null && !Array.isArray(value);

const isNonEmptyText = (value: unknown): value is string => typeof value === 'string' && value.length > 0;

function progressField(record: Json, key: 'revision' | 'receivedAt' | 'receivedSequence') {
  const value = record[key];
  if (value === undefined || value === null) return undefined;
  if (typeof value !== 'number' || !Number.isSafeInteger(value) || value < 0) {
    throw new BatchError('Invalid MQTT progress metadata');
  }
  return value;
}

function payloadText(value: unknown): string {
  if (typeof value === 'string') return value;
  if (value === null) return '';
  let text: string | undefined;
  try {
    text = JSON.stringify(value);
  } catch {
    text = undefined;
  }
  if (typeof text !== 'string') throw new BatchError('MQTT payload is not serializable');
  return text;
}

function readSource(value: unknown): UpdateSource {
  return value === 'mqtt' || value === 'snapshot' || value === 'reconcile' ? value : 'unknown';
}

function readUpdate(element: unknown, batchDevice: string | undefined, out: TopicUpdate[]) {
  if (!isObject(element)) throw new BatchError('Invalid MQTT batch record');
  const deviceId = batchDevice ?? element.deviceId;
  if (!isNonEmptyText(deviceId) || !isNonEmptyText(element.topic) || !('payload' in element)) {
    throw new BatchError('MQTT update requires a device, topic, and payload');
  }
  const revision = progressField(element, 'revision');
  const receivedAt = progressField(element, 'receivedAt');
  const receivedSequence = progressField(element, 'receivedSequence');
  // Every update has the same keys (an absent progress field is undefined), so that all
  // of them share one shape: see payload-json.ts for why shapes are kept steady.
  out.push({
    deviceId,
    topic: element.topic,
    payload: payloadText(element.payload),
    revision,
    receivedAt,
    receivedSequence,
    source: readSource(element.source),
    retain: element.retain === true,
    live: element.live === true,
  });
}

function readNode(node: unknown, depth: number, out: TopicUpdate[]) {
  if (depth > MAX_BATCH_DEPTH) throw new BatchError('MQTT batch nesting is too deep');
  if (typeof node === 'string') {
    readNode(JSON.parse(node), depth + 1, out);
    return;
  }
  if (Array.isArray(node)) {
    for (const element of node) readNode(element, depth + 1, out);
    return;
  }
  if (!isObject(node)) throw new BatchError('Invalid MQTT batch record');
  if ('topic' in node) {
    readUpdate(node, undefined, out);
  } else if (Array.isArray(node.updates) && typeof node.deviceId === 'string') {
    for (const element of node.updates) readUpdate(element, node.deviceId, out);
  } else if (Array.isArray(node.critical) || Array.isArray(node.batches)) {
    if (node.critical !== undefined) readNode(node.critical, depth + 1, out);
    if (node.batches !== undefined) readNode(node.batches, depth + 1, out);
  } else {
    throw new BatchError('Unsupported MQTT batch shape');
  }
}

// Plain loops on this road, not callbacks made at each call: the engine keeps the compiled
// code of such a callback only while one of its closures is alive, so every full garbage
// collection would send it back to be compiled again.
function frozenCopy(updates: readonly TopicUpdate[]): readonly TopicUpdate[] {
  const out: TopicUpdate[] = new Array<TopicUpdate>(updates.length);
  for (let n = 0; n < updates.length; n++) out[n] = Object.freeze(updates[n]);
  return out;
}

// Every listener of a batch event is handed the same text: the updates of the last text
// read are kept (frozen), so that the page parses each batch once however many parts of
// it listen. The parsed text is kept with them, which also keeps the shapes of its
// records alive between batches (see payload-json.ts).
let lastRead: { text: string; parsed: unknown; updates: readonly TopicUpdate[] } | undefined;

/** The updates of one event, in input order (critical ones first). Throws on any malformed part. */
export function parseBatch(input: unknown): TopicUpdate[] {
  if (typeof input === 'string' && lastRead?.text === input) return [...lastRead.updates];
  const out: TopicUpdate[] = [];
  const parsed: unknown = typeof input === 'string' ? JSON.parse(input) : input;
  readNode(parsed, 0, out);
  if (typeof input === 'string') lastRead = { text: input, parsed, updates: frozenCopy(out) };
  return out;
}
