import { createContext, useContext, useMemo, type ReactNode } from 'react';
import type { TopicValueSource } from './topic-values';

// When what shows live values is drawn again: as soon as a batch has been taken. A batch
// event stores every value it brings (revisions, caches, captured series) and each store
// asks to wake those who show a value that changed; the wakes wait only until the event
// has been handled, so that a cell, a hook or a graph told of several changes by one
// batch is drawn once, with all of them. A value that did not change wakes nothing.

export type Wake = () => void;

export interface DisplayClock {
  /** Runs `wake` at the next redraw; a wake that is already waiting runs once. */
  request(wake: Wake): void;
  /** Runs what waits now: after a change the user made, which is drawn at once. */
  flush(): void;
}

/** Draws at once: the clock of a page that was given none (a component under test). */
export const immediateDisplay: DisplayClock = { request: (wake) => wake(), flush: () => {} };

/** Redraws once the task that asked has ended: after the batch that changed the values. */
export function batchDisplay(later: (run: () => void) => void = queueMicrotask): DisplayClock {
  let waiting = new Set<Wake>();
  let armed = false;
  const redraw = () => {
    armed = false;
    const due = waiting;
    waiting = new Set();
    for (const wake of due) {
      try {
        wake();
      } catch (error) {
        console.error('[DisplayClock] Redraw failed:', error);
      }
    }
  };
  return {
    request(wake) {
      waiting.add(wake);
      if (armed) return;
      armed = true;
      later(redraw);
    },
    flush: redraw,
  };
}

/** A store's subscribe whose listeners are woken on the clock. */
export function pacedSubscribe(clock: DisplayClock, subscribe: (listener: Wake) => () => void) {
  if (clock === immediateDisplay) return subscribe;
  return (listener: Wake) => subscribe(() => clock.request(listener));
}

/** The same values, with the cells that show them woken on the clock. */
export function pacedSource(clock: DisplayClock, source: TopicValueSource): TopicValueSource {
  if (clock === immediateDisplay) return source;
  return {
    read: (key) => source.read(key),
    subscribe: (key, listener) => source.subscribe(key, () => clock.request(listener)),
  };
}

const DisplayClockContext = createContext<DisplayClock>(immediateDisplay);

export function DisplayClockProvider({ clock, children }: { clock: DisplayClock; children: ReactNode }) {
  return <DisplayClockContext.Provider value={clock}>{children}</DisplayClockContext.Provider>;
}

export function useDisplayClock(): DisplayClock {
  return useContext(DisplayClockContext);
}

/** `subscribe` (which must keep its identity) paced by this page's display clock. */
export function usePacedSubscribe(subscribe: (listener: Wake) => () => void) {
  const clock = useDisplayClock();
  return useMemo(() => pacedSubscribe(clock, subscribe), [clock, subscribe]);
}
