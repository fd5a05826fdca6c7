import type { NativeUnlisten, ShellEvent, Transport } from './transport';

// One native listener per event name, shared by every subscriber of the page. The
// native listener stays for the page's lifetime and is released when the page is
// hidden without being kept in the back-forward cache.

export const EVENTS_LOG_TAG = '[ShellEvents]';
export const UNLOADED_ERROR = 'Cannot listen after the renderer has unloaded';

export type EventHandler = (event: ShellEvent) => unknown;
export type Unsubscribe = () => void;

interface Entry {
  handlers: Set<EventHandler>;
  ready: Promise<NativeUnlisten>;
}

export interface EventLayer {
  listen(event: string, handler: EventHandler): Promise<Unsubscribe>;
  /** The page-hide release; exposed for tests and the page's own shutdown. */
  release(): void;
  readonly disposed: boolean;
}

function logHandlerFailure(event: string, error: unknown) {
  console.error(`${EVENTS_LOG_TAG} Handler failed for ${event}:`, error);
}

export function createEventLayer(transport: () => Transport, page?: EventTarget): EventLayer {
  const entries = new Map<string, Entry>();
  let disposed = false;

  const dispatch = (name: string, entry: Entry, event: ShellEvent) => {
    for (const handler of [...entry.handlers]) {
      // A handler removed by an earlier handler of this event is skipped.
      if (!entry.handlers.has(handler)) continue;
      try {
        const result = handler(event);
        if (result instanceof Promise) result.catch((error: unknown) => logHandlerFailure(name, error));
      } catch (error) {
        logHandlerFailure(name, error);
      }
    }
  };

  const listen = async (name: string, handler: EventHandler): Promise<Unsubscribe> => {
    if (disposed) throw new Error(UNLOADED_ERROR);
    // A fresh wrapper, so one handler given twice counts as two subscriptions.
    const wrapper: EventHandler = (event) => handler(event);
    let entry = entries.get(name);
    if (entry) {
      entry.handlers.add(wrapper);
    } else {
      const created: Entry = { handlers: new Set([wrapper]), ready: Promise.resolve(async () => {}) };
      created.ready = Promise.resolve().then(() =>
        transport().listen(name, (event) => dispatch(name, created, event)),
      );
      entries.set(name, created);
      entry = created;
    }
    try {
      await entry.ready;
    } catch (error) {
      entry.handlers.delete(wrapper);
      if (entries.get(name) === entry) entries.delete(name);
      throw error;
    }
    if (disposed) {
      entry.handlers.delete(wrapper);
      throw new Error(UNLOADED_ERROR);
    }
    const live = entry;
    return () => {
      live.handlers.delete(wrapper);
    };
  };

  const release = () => {
    if (disposed) return;
    disposed = true;
    for (const [name, entry] of entries) {
      entry.handlers.clear();
      entry.ready
        .then((unlisten) => unlisten())
        .catch((error: unknown) =>
          console.error(`${EVENTS_LOG_TAG} Unable to release native listener for ${name}:`, error),
        );
    }
    entries.clear();
  };

  page?.addEventListener('pagehide', (event) => {
    if ((event as PageTransitionEvent).persisted) return;
    release();
  });

  return {
    listen,
    release,
    get disposed() {
      return disposed;
    },
  };
}

/** Payloads come as JSON text or as a parsed value; every handler accepts both. */
export function readPayload<T = unknown>(payload: unknown): T {
  return (typeof payload === 'string' ? JSON.parse(payload) : payload) as T;
}
