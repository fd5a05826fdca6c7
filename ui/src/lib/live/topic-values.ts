import { temperatureText } from './temperature';

// Values read one topic at a time: a value cell subscribes to its own key and is woken
// only when that key's value changes, so a batch of new values re-renders the cells that
// show them and nothing around them.

export type Listener = () => void;

export interface TopicValueSource {
  /** The shown value of one key ("<topic>" or "<topic>:<field>"). */
  read(key: string): string | undefined;
  /** Woken when the value under `key` changes; returns the unsubscribe. */
  subscribe(key: string, listener: Listener): () => void;
}

/** Listeners by key; `wake` calls those of the given keys, each once. */
export class KeyedListeners {
  private byKey = new Map<string, Set<Listener>>();

  add(key: string, listener: Listener) {
    let set = this.byKey.get(key);
    if (!set) this.byKey.set(key, (set = new Set()));
    set.add(listener);
    return () => {
      set.delete(listener);
      if (set.size === 0 && this.byKey.get(key) === set) this.byKey.delete(key);
    };
  }

  keys(): IterableIterator<string> {
    return this.byKey.keys();
  }

  get size() {
    return this.byKey.size;
  }

  /** Wakes the listeners of every subscribed key whose value differs between the two records. */
  wakeChanged(before: Readonly<Record<string, unknown>>, after: Readonly<Record<string, unknown>>) {
    const woken: Listener[] = [];
    for (const key of this.byKey.keys()) {
      if (before[key] === after[key]) continue;
      for (const listener of this.byKey.get(key)!) woken.push(listener);
    }
    for (const listener of woken) listener();
  }
}

const EMPTY: Readonly<Record<string, string>> = Object.freeze({});

/**
 * One window's own map of values (a pop-out's), replaced as a whole by each batch; only
 * the keys whose value differs wake their cells.
 */
export class TopicValueStore implements TopicValueSource {
  private values: Readonly<Record<string, string>> = EMPTY;
  private readonly keyed = new KeyedListeners();
  private readonly listeners = new Set<Listener>();

  readonly read = (key: string): string | undefined => this.values[key];

  readonly subscribe = (key: string, listener: Listener) => this.keyed.add(key, listener);

  /** The whole map; the same object until a value changes. */
  readonly getSnapshot = (): Readonly<Record<string, string>> => this.values;

  /** Woken on every change of any value. */
  readonly subscribeAll = (listener: Listener) => {
    this.listeners.add(listener);
    return () => {
      this.listeners.delete(listener);
    };
  };

  replace(next: Readonly<Record<string, string>>) {
    const before = this.values;
    if (next === before) return;
    this.values = next;
    this.keyed.wakeChanged(before, next);
    for (const listener of [...this.listeners]) listener();
  }
}

/** A fixed map as a source (a record's values, a test's). */
export function fixedTopicValues(values: Readonly<Record<string, string | undefined>>): TopicValueSource {
  return { read: (key) => values[key], subscribe: () => () => {} };
}

/** A source of values kept in the unit's Fahrenheit, read in the user's unit. */
export function inDisplayUnit(source: TopicValueSource, celsius: boolean): TopicValueSource {
  if (!celsius) return source;
  return {
    read: (key) => {
      const text = source.read(key);
      return text === undefined ? undefined : temperatureText(key, text, true);
    },
    subscribe: (key, listener) => source.subscribe(key, listener),
  };
}

/** The values of `keys` that are present, as one map. */
export function readTopicValues(source: TopicValueSource, keys: readonly string[]): Record<string, string> {
  const out: Record<string, string> = {};
  for (const key of keys) {
    const value = source.read(key);
    if (value !== undefined) out[key] = value;
  }
  return out;
}
