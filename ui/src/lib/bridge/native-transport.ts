import { settle, type WireReply } from './reply';
import type { NativeHandler, NativeUnlisten, ShellEvent, Transport } from './transport';

// The web view's script-message handler with reply: each call posts one JSON text and
// the promise resolves with the shell's JSON reply. Events come back through the
// receiver that this transport installs on the window, called by the shell.

interface MessageHandler {
  postMessage(message: string): Promise<unknown>;
}

export interface NativeHost {
  webkit?: { messageHandlers?: Record<string, MessageHandler | undefined> };
  [key: string]: unknown;
}

export const MESSAGE_HANDLER = 'corvane';
export const EVENT_RECEIVER = '__corvane_dispatch_event';

export function nativeHandler(host: NativeHost): MessageHandler | undefined {
  return host.webkit?.messageHandlers?.[MESSAGE_HANDLER];
}

export function nativeTransport(host: NativeHost, handler: MessageHandler): Transport {
  const listeners = new Map<number, { event: string; handler: NativeHandler }>();
  let nextId = 1;

  host[EVENT_RECEIVER] = (event: string, payload: unknown) => {
    const record: ShellEvent = { event, payload };
    for (const entry of [...listeners.values()]) {
      if (entry.event === event) entry.handler(record);
    }
  };

  const invoke = async (command: string, args: Record<string, unknown>) => {
    const raw = await handler.postMessage(JSON.stringify({ cmd: command, args }));
    return settle(JSON.parse(String(raw)) as WireReply);
  };

  const listen = async (event: string, handler: NativeHandler): Promise<NativeUnlisten> => {
    const id = nextId++;
    // The shell sends an event to a window only while that window listens to it.
    await invoke('plugin:event|listen', { event, id });
    listeners.set(id, { event, handler });
    return async () => {
      listeners.delete(id);
      await invoke('plugin:event|unlisten', { event, id });
    };
  };

  return { invoke, listen };
}
