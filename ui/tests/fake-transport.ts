import type { NativeHandler, NativeUnlisten, ShellEvent, Transport } from '../src/lib/bridge/transport';

// A transport whose native registrations are settled by the test, and whose events the
// test sends.
export class FakeTransport implements Transport {
  registrations: { event: string; handler: NativeHandler; settle: (ok: boolean, error?: unknown) => void }[] =
    [];
  released: string[] = [];
  calls: { command: string; args: Record<string, unknown> }[] = [];
  replies = new Map<string, Promise<unknown>>();
  autoRegister = true;

  invoke(command: string, args: Record<string, unknown>): Promise<unknown> {
    this.calls.push({ command, args });
    return this.replies.get(command) ?? new Promise(() => {});
  }

  listen(event: string, handler: NativeHandler): Promise<NativeUnlisten> {
    return new Promise((resolve, reject) => {
      const unlisten = async () => {
        this.released.push(event);
      };
      const settle = (ok: boolean, error?: unknown) => (ok ? resolve(unlisten) : reject(error));
      this.registrations.push({ event, handler, settle });
      if (this.autoRegister) settle(true);
    });
  }

  send(event: string, payload: unknown) {
    const record: ShellEvent = { event, payload };
    for (const r of this.registrations) if (r.event === event) r.handler(record);
  }
}
