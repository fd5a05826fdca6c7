import { useCallback, useRef, useSyncExternalStore } from 'react';
import { readTopicValues, type TopicValueSource } from './topic-values';

// Reading a source from React: a cell follows its own key, a widget the few keys it draws
// from; neither re-renders for a value it does not show.

const NO_KEYS: readonly string[] = [];

/** One key's value; re-renders only when it changes. */
export function useTopicValue(source: TopicValueSource, key: string | undefined): string | undefined {
  const subscribe = useCallback(
    (listener: () => void) => (key === undefined ? () => {} : source.subscribe(key, listener)),
    [source, key],
  );
  return useSyncExternalStore(subscribe, () => (key === undefined ? undefined : source.read(key)));
}

/** A store subscribe that wakes its listener when the value of any of `keys` changes. */
function useKeysSubscribe(source: TopicValueSource, keys: readonly string[]) {
  return useCallback(
    (listener: () => void) => {
      const offs = keys.map((key) => source.subscribe(key, listener));
      return () => offs.forEach((off) => off());
    },
    [source, keys],
  );
}

/**
 * The values of `keys` as one map, the same object until one of them changes (a widget
 * that computes from several values). Pass a list that keeps its identity across renders.
 */
export function useTopicSlice(
  source: TopicValueSource,
  keys: readonly string[] = NO_KEYS,
): Readonly<Record<string, string>> {
  const kept = useRef<{ source: TopicValueSource; keys: readonly string[]; values: Record<string, string> }>(
    null,
  );
  const subscribe = useKeysSubscribe(source, keys);
  const snapshot = () => {
    const last = kept.current;
    if (
      last &&
      last.source === source &&
      last.keys === keys &&
      keys.every((k) => last.values[k] === source.read(k))
    )
      return last.values;
    const values = readTopicValues(source, keys);
    kept.current = { source, keys, values };
    return values;
  };
  return useSyncExternalStore(subscribe, snapshot);
}

/**
 * What `select` makes of the values of `keys`, the same object while its text (`keyOf`)
 * stays the same: a widget whose shape follows a few values re-renders only when that
 * shape changes, however often the values do. Pass a list that keeps its identity.
 */
export function useTopicSelection<T>(
  source: TopicValueSource,
  keys: readonly string[],
  select: (values: Readonly<Record<string, string>>) => T,
  keyOf: (selected: T) => string = JSON.stringify,
): T {
  const kept = useRef<{ key: string; selected: T }>(null);
  const subscribe = useKeysSubscribe(source, keys);
  const snapshot = () => {
    const selected = select(readTopicValues(source, keys));
    const key = keyOf(selected);
    if (kept.current?.key === key) return kept.current.selected;
    kept.current = { key, selected };
    return selected;
  };
  return useSyncExternalStore(subscribe, snapshot);
}
