import { lazy, Suspense, type ComponentType } from 'react';

/**
 * A component whose code is a chunk of its own, loaded when it is first shown; until then
 * it shows nothing. For dialogs and panels that the first page never shows.
 */
export function lazyComponent<P extends object>(load: () => Promise<ComponentType<P>>): ComponentType<P> {
  const Loaded = lazy(async () => ({ default: await load() }));
  return function LazyComponent(props: P) {
    return (
      <Suspense fallback={null}>
        <Loaded {...props} />
      </Suspense>
    );
  };
}
