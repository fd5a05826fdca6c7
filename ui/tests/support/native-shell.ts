// A stand-in for the shell's script-message handler in a jsdom page: commands answer
// from a table (a missing one fails as the dispatcher would), events are delivered
// through the receiver the native transport installs.

type Handler = (args: Record<string, unknown>) => unknown;

export class FakeShell {
  calls: { cmd: string; args: Record<string, unknown> }[] = [];
  constructor(public commands: Record<string, Handler> = {}) {}

  install() {
    (window as unknown as { webkit: unknown }).webkit = {
      messageHandlers: {
        corvane: {
          postMessage: async (message: string) => {
            const { cmd, args } = JSON.parse(message) as { cmd: string; args: Record<string, unknown> };
            this.calls.push({ cmd, args });
            if (cmd.startsWith('plugin:event|')) return JSON.stringify({ ok: true, value: null });
            const handler = this.commands[cmd];
            if (!handler) return JSON.stringify({ ok: false, error: `Command ${cmd} not found` });
            try {
              return JSON.stringify({ ok: true, value: (await handler(args)) ?? null });
            } catch (error) {
              return JSON.stringify({ ok: false, error: error instanceof Error ? error.message : error });
            }
          },
        },
      },
    };
  }

  emit(event: string, payload: unknown) {
    (
      window as unknown as { __corvane_dispatch_event: (e: string, p: unknown) => void }
    ).__corvane_dispatch_event(event, payload);
  }

  called(cmd: string) {
    return this.calls.filter((c) => c.cmd === cmd);
  }
}

/** What a pop-out page of the unit "d1" ("Roof") asks of the shell: its groups and its subscriptions. */
export const popupCommands = (): Record<string, Handler> => ({
  get_groups: () =>
    JSON.stringify({ groups: [{ id: 'g1', name: 'G', devices: [{ id: 'd1', name: 'Roof' }] }] }),
  register_popup_owner: () => null,
  subscribe_device_topics: () => null,
  unsubscribe_device_topics: () => null,
});
