import { createContext, useContext, useMemo, type ReactNode } from 'react';
import type { TopicValueSource } from './topic-values';

// When what shows live values is drawn again. Batches arrive four times a second, and
// each one that changes a window costs that window a whole frame (style, layout, paint,
// compositing) for changes too quick to read. The pages therefore redraw live values
// once a second, at the turn of the clock's second, so that the main page and every
// pop-out change in the same moment and in step with the graphs' one sample a second.
// The stores still take every batch at once (revisions, caches, captured series and the
// unit's replies are never held back): only the wake-up of what draws them waits.

export type Wake = () => void;

export interface DisplayClock {
  /** Runs `wake` at the next redraw; a wake that is already waiting runs once. */
  request(wake: Wake): void;
  /** Runs what waits now: after a change the user made, which is drawn at once. */
  flush(): void;
}

export const LIVE_REDRAW_MS = 1000;

/** Draws at once: the clock of a page that was given none (a component under test). */
export const immediateDisplay: DisplayClock = { request: (wake) => wake(), flush: () => {} };

/** Redraws at every whole multiple of `periodMs` of `now`, so that windows agree. */
export function periodicDisplay(
  periodMs: number,
  now: () => number = Date.now,
  setTimer: (run: () => void, ms: number) => void = (run, ms) => void setTimeout(run, ms),
): DisplayClock {
  let waiting = new Set<Wake>();
  let armed = false;
  const redraw = () => {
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
      setTimer(
        () => {
          armed = false;
          redraw();
        },
        periodMs - (now() % periodMs),
      );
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
