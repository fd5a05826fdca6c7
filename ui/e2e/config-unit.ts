import type { CommandScript, FakeBackend } from './fake-backend';

// A simulated unit behind the scripted back end, for the configuration pages: it holds
// configuration values, sends what is subscribed as retained snapshots, records every
// write the console publishes (change records on "chg/i/config" unpacked), applies it,
// and answers configuration commands on "sts/i/gc/configResult" as a live, unretained
// message delivered at once, as the back end delivers that topic. The subscription and
// publish commands answer null, as the back end's do, when the broker takes the write; a
// test may have the broker refuse the next configuration command or hold its answer.

export interface Recorded {
  topic: string;
  payload: string;
  qos: number;
  retain: boolean;
  /** Set for a write that arrived inside a change record. */
  ptName?: string;
}

export interface SimulatedUnit {
  commands: CommandScript;
  recorder: Recorded[];
  values: Map<string, string>;
  /** Publishes a value from the unit, live and not retained. */
  send: (topic: string, payload: string) => void;
  /** The answer to the next configuration command; null keeps the unit silent. */
  answer: { result: Record<string, unknown> | null; delayMs: number };
  /** The broker's taking of the next configuration command: refused, or answered only once released. */
  broker: { refuseNext: boolean; holdNext: boolean; release: () => void };
}

const COMMANDS = ['cfg/i/gc/doConfig', 'ctrl/i/config/command'];

export function simulatedUnit(
  backend: () => FakeBackend,
  deviceId: string,
  initial: Record<string, string>,
): SimulatedUnit {
  const values = new Map(Object.entries(initial));
  const recorder: Recorded[] = [];
  let revision = 0;
  const update = (topic: string, payload: string, live: boolean) => ({
    live,
    payload,
    receivedAt: Date.now(),
    receivedSequence: ++revision,
    retain: !live,
    revision,
    source: 'mqtt',
    topic,
  });
  const batch = (updates: ReturnType<typeof update>[]) =>
    JSON.stringify({ batches: [{ deviceId, updates }], critical: [] });

  const unit: SimulatedUnit = {
    recorder,
    values,
    answer: { result: { success: true, message: 'Configuration applied', warnings: [] }, delayMs: 1500 },
    broker: { refuseNext: false, holdNext: false, release: () => {} },
    send(topic, payload) {
      values.set(topic, payload);
      const message =
        topic === 'sts/i/gc/configResult'
          ? JSON.stringify({ batches: [], critical: [{ ...update(topic, payload, true), deviceId }] })
          : batch([update(topic, payload, true)]);
      backend().emit('device_data_batch', message);
    },
    commands: {
      subscribe_device_topics: (args) => {
        const topics = (args.topics as string[]).filter((t) => values.has(t));
        if (topics.length > 0) {
          setTimeout(
            () =>
              backend().emit('device_data_batch', batch(topics.map((t) => update(t, values.get(t)!, false)))),
            30,
          );
        }
        return null;
      },
      publish_device_topic: (args) => {
        const write = {
          topic: String(args.topic),
          payload: String(args.payload),
          qos: Number(args.qos),
          retain: args.retain === true,
        };
        if (COMMANDS.includes(write.topic) && unit.broker.refuseNext) {
          unit.broker.refuseNext = false;
          throw new Error('Not authorized');
        }
        const writes: Recorded[] =
          write.topic === 'chg/i/config'
            ? (JSON.parse(write.payload).changes as { topic: string; payload: string; ptName: string }[]).map(
                (c) => ({
                  ...c,
                  qos: write.qos,
                  retain: write.retain,
                }),
              )
            : [write];
        for (const w of writes) {
          recorder.push(w);
          if (!w.topic) continue;
          if (COMMANDS.includes(w.topic)) {
            const { result, delayMs } = unit.answer;
            if (result) setTimeout(() => unit.send('sts/i/gc/configResult', JSON.stringify(result)), delayMs);
            if (w.topic === 'cfg/i/gc/doConfig')
              setTimeout(() => unit.send('sts/i/config/unappliedChanges', 'false'), delayMs);
          } else {
            values.set(w.topic, w.payload);
            if (w.topic.startsWith('cfg/i/refrig/')) unit.send('sts/i/config/unappliedChanges', 'true');
          }
        }
        if (COMMANDS.includes(write.topic) && unit.broker.holdNext) {
          unit.broker.holdNext = false;
          return new Promise<null>((resolve) => (unit.broker.release = () => resolve(null)));
        }
        return null;
      },
    },
  };
  return unit;
}
