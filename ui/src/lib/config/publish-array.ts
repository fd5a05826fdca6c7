// Follow-up and clean-up writes of the configuration data: a list of topic/payload items,
// each guarded by the values the unit holds now, each with secondary writes guarded by
// exception rules. Items are written concurrently; a page must not rely on their order.

export type ExceptionMode = 'skipOnMatch' | 'publishOnlyOnMatch' | 'publishOnlyOnAllMatch';
export interface PublishException {
  topic: string;
  payload: string;
  mode?: ExceptionMode;
}
export interface SecondaryPublish {
  topic?: string;
  payload?: unknown;
  Exceptions?: PublishException[];
  exceptions?: PublishException[];
}
export interface PublishItem {
  topic?: string;
  payload?: unknown;
  skipIfPayload?: readonly unknown[];
  publishOnlyIfPayload?: readonly unknown[];
  secondaryPublish?: SecondaryPublish[];
}

/** The write to use; an answer of false (the unit client's refusal) counts as a failure. */
export type ArrayPublish = (topic: string, payload: unknown, label: string) => Promise<unknown>;

async function write(publish: ArrayPublish, topic: string, payload: unknown, label: string) {
  if ((await publish(topic, payload, label)) === false) throw new Error(`Failed to publish ${topic}`);
}
export type PublishArrayResult = { success: true } | { success: false; error: string };

const present = (v: unknown) => v !== undefined && v !== null && v !== '';
const sameText = (a: unknown, b: unknown) => String(a) === String(b);

function blocked(exceptions: readonly PublishException[], current: Record<string, unknown>) {
  const matches = (e: PublishException) => e.topic in current && sameText(current[e.topic], e.payload);
  const of = (mode: ExceptionMode) => exceptions.filter((e) => (e.mode ?? 'skipOnMatch') === mode);
  if (of('skipOnMatch').some(matches)) return true;
  const onMatch = of('publishOnlyOnMatch');
  if (onMatch.length > 0 && !onMatch.some(matches)) return true;
  const onAll = of('publishOnlyOnAllMatch');
  return onAll.length > 0 && !onAll.every(matches);
}

async function publishItem(
  item: PublishItem,
  index: number,
  count: number,
  publish: ArrayPublish,
  label: string,
  current: Record<string, unknown>,
) {
  if (!present(item?.topic) || !present(item?.payload)) {
    console.warn('publishTopicPayloadArray: invalid topic/payload pair at index', index, item);
    return;
  }
  const topic = item.topic as string;
  const value = current[topic];
  const has = topic in current;
  if (item.skipIfPayload?.length && has && item.skipIfPayload.some((p) => sameText(p, value))) {
    console.info(
      `[dumpsterFire] Skipping publish to "${topic}" (payload: "${String(item.payload)}") because current value "${String(value)}" matches skipIfPayload:`,
      item.skipIfPayload,
    );
    return;
  }
  if (
    item.publishOnlyIfPayload?.length &&
    !(has && item.publishOnlyIfPayload.some((p) => sameText(p, value)))
  ) {
    return;
  }
  const itemLabel = `${label} [${index + 1}/${count}]`;
  await write(publish, topic, item.payload, itemLabel);
  await Promise.all(
    (item.secondaryPublish ?? []).map(async (secondary) => {
      if (!present(secondary?.topic) || !present(secondary?.payload)) {
        console.warn('publishTopicPayloadArray: invalid secondary topic/payload pair', secondary);
        return;
      }
      const exceptions = secondary.Exceptions ?? secondary.exceptions ?? [];
      if (blocked(exceptions, current)) {
        console.info(
          `[dumpsterFire] Skipping secondary publish to "${secondary.topic}" (payload: "${String(secondary.payload)}") because exception rules blocked it.`,
        );
        return;
      }
      await write(publish, secondary.topic as string, secondary.payload, `${itemLabel} - Secondary`);
    }),
  );
}

export async function publishTopicPayloadArray(
  items: unknown,
  publish: ArrayPublish,
  label = 'Array publish',
  currentValues: Record<string, unknown> = {},
): Promise<PublishArrayResult> {
  if (!Array.isArray(items)) {
    console.warn('publishTopicPayloadArray: expected an array, got:', items);
    return { success: false, error: 'Invalid array' };
  }
  try {
    await Promise.all(
      items.map((item: PublishItem, i) => publishItem(item, i, items.length, publish, label, currentValues)),
    );
    return { success: true };
  } catch (error) {
    console.error('publishTopicPayloadArray failed:', error);
    return { success: false, error: error instanceof Error ? error.message : String(error) };
  }
}
