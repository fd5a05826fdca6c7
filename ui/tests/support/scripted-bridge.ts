import { createEventLayer } from '../../src/lib/bridge/events';
import { createInvoker } from '../../src/lib/bridge/invoke';
import type { NativeHandler, Transport } from '../../src/lib/bridge/transport';

// The bridge a unit test scripts: command name → answer (a value, or a function of the
// arguments that may return a promise or throw), and events the test sends. Unscripted
// commands never answer, as a hung back end would.

export type Answer = unknown | ((args: Record<string, unknown>) => unknown);

export class ScriptedBridge {
  calls: { command: string; args: Record<string, unknown> }[] = [];
  private handlers = new Map<string, Set<NativeHandler>>();

  constructor(public answers: Record<string, Answer> = {}) {}

  readonly transport: Transport = {
    invoke: (command, args) => {
      this.calls.push({ command, args });
      if (!(command in this.answers)) return new Promise(() => {});
      const answer = this.answers[command];
      try {
        return Promise.resolve(
          typeof answer === 'function' ? (answer as (a: typeof args) => unknown)(args) : answer,
        );
      } catch (error) {
        return Promise.reject(error);
      }
    },
    listen: async (event, handler) => {
      let set = this.handlers.get(event);
      if (!set) this.handlers.set(event, (set = new Set()));
      set.add(handler);
      return async () => void set.delete(handler);
    },
  };

  private invoker = createInvoker(() => this.transport);
  private events = createEventLayer(() => this.transport);

  readonly bridge = {
    invoke: <T>(command: string, args?: Record<string, unknown>) => this.invoker.invoke<T>(command, args),
    invokeWithTimeout: <T>(command: string, args: Record<string, unknown> | null, ms: number) =>
      this.invoker.invokeWithTimeout<T>(command, args, ms),
    listen: (event: string, handler: (event: { payload: unknown }) => unknown) =>
      this.events.listen(event, handler),
  };

  send(event: string, payload: unknown) {
    for (const handler of [...(this.handlers.get(event) ?? [])]) handler({ event, payload });
  }

  listening(event: string) {
    return (this.handlers.get(event)?.size ?? 0) > 0;
  }

  count(command: string) {
    return this.calls.filter((c) => c.command === command).length;
  }
}
