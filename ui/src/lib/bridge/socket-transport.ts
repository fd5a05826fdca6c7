import type { ChooserAnswer, ChooserQuestion, SubmitChoice } from './path-chooser';
import { settle, type WireReply } from './reply';
import type { NativeHandler, NativeUnlisten, Transport } from './transport';

// The loopback bridge: a page served by the back end's bridge reaches the dispatcher
// over one WebSocket at /ipc. The per-run token comes from the page's own address.
// Every event reaches every socket, so a listener here is only a local registration.

const DIALOGS: Record<string, string> = { 'plugin:dialog|save': 'save', 'plugin:dialog|open': 'open' };
/** The question and message dialogs: in a browser, the page's own. */
const PAGE_DIALOGS = new Set(['plugin:dialog|ask', 'plugin:dialog|confirm', 'plugin:dialog|message']);
/** A close asked of a page that listens for it goes to its listeners instead (see window.ts). */
export const CLOSE_REQUESTED_EVENT = 'window:close-requested';

export type PageDialog = (kind: 'ask' | 'confirm' | 'message', args: Record<string, unknown>) => unknown;
/** Shows the path chooser the bridge asks for (its save and open dialogs). */
export type PagePathChooser = (question: ChooserQuestion, submit: SubmitChoice) => void;

export interface SocketLike {
  readonly readyState: number;
  send(data: string): void;
  addEventListener(type: 'open' | 'close' | 'error', listener: () => void): void;
  addEventListener(type: 'message', listener: (event: { data: unknown }) => void): void;
}

export type SocketFactory = (url: string) => SocketLike;

/** A window operation the bridge asks of the page: the page is the window there. */
export type WindowOp =
  | { op: 'create'; label: string; page: string; query: string; width?: number; height?: number }
  | { op: 'close' }
  | { op: 'destroy' };

/** The bridge's address for a page at `location`, or none when the page was not served by it. */
export function bridgeSocketUrl(location: { protocol: string; host: string; search: string }): string | null {
  if (location.protocol !== 'http:' && location.protocol !== 'https:') return null;
  const query = new URLSearchParams(location.search);
  const token = query.get('token');
  if (!token) return null;
  const label = query.get('label') ?? 'main';
  const scheme = location.protocol === 'https:' ? 'wss:' : 'ws:';
  const params = new URLSearchParams({ label, token });
  return `${scheme}//${location.host}/ipc?${params.toString()}`;
}

const OPEN = 1;

export function socketTransport(
  url: string,
  connect: SocketFactory,
  onWindowOp: (op: WindowOp) => void = () => {},
  pageDialog: PageDialog = () => false,
  label = 'main',
  pathChooser: PagePathChooser = (_q, submit) => void submit(null),
): Transport {
  const socket = connect(url);
  const pending = new Map<number, { resolve: (v: unknown) => void; reject: (e: unknown) => void }>();
  const listeners = new Map<number, { event: string; handler: NativeHandler }>();
  // Answers of path choosers waiting for the bridge to take or refuse them.
  const choices = new Map<number, (refusal: string | null) => void>();
  const queued: string[] = [];
  let nextId = 1;
  let closed = false;

  socket.addEventListener('open', () => {
    for (const text of queued.splice(0)) socket.send(text);
  });
  const fail = () => {
    if (closed) return;
    closed = true;
    for (const { reject } of pending.values()) reject('bridge connection closed');
    pending.clear();
    for (const taken of choices.values()) taken(null);
    choices.clear();
  };
  socket.addEventListener('close', fail);
  socket.addEventListener('error', fail);
  socket.addEventListener('message', ({ data }) => {
    let message: {
      id?: number;
      event?: string;
      payload?: unknown;
      window?: WindowOp;
      chooser?: ChooserQuestion | number;
      done?: boolean;
    } & WireReply;
    try {
      message = JSON.parse(String(data));
    } catch {
      return;
    }
    if (message.window && typeof message.window === 'object') {
      const held = [...listeners.values()].filter((l) => l.event === CLOSE_REQUESTED_EVENT);
      if (message.window.op === 'close' && held.length) {
        for (const entry of held) entry.handler({ event: CLOSE_REQUESTED_EVENT, payload: { label } });
        return;
      }
      onWindowOp(message.window);
      return;
    }
    if (typeof message.chooser === 'object' && message.chooser !== null) {
      const question = message.chooser;
      pathChooser(
        question,
        (answer: ChooserAnswer) =>
          new Promise<string | null>((resolve) => {
            if (closed) return resolve(null);
            choices.set(question.id, resolve);
            socket.send(JSON.stringify({ chooser: question.id, answer }));
          }),
      );
      return;
    }
    if (typeof message.chooser === 'number') {
      const taken = choices.get(message.chooser);
      choices.delete(message.chooser);
      taken?.(typeof message.error === 'string' ? message.error : null);
      return;
    }
    if (typeof message.event === 'string') {
      const record = { event: message.event, payload: message.payload };
      for (const entry of [...listeners.values()]) {
        if (entry.event === message.event) entry.handler(record);
      }
      return;
    }
    if (typeof message.id !== 'number') return;
    const call = pending.get(message.id);
    if (!call) return;
    pending.delete(message.id);
    settle(message).then(call.resolve, call.reject);
  });

  const invoke = (command: string, args: Record<string, unknown>) =>
    new Promise<unknown>((resolve, reject) => {
      if (closed) {
        reject('bridge connection closed');
        return;
      }
      if (PAGE_DIALOGS.has(command)) {
        resolve(pageDialog(command.slice(command.indexOf('|') + 1) as 'ask', args));
        return;
      }
      const id = nextId++;
      pending.set(id, { resolve, reject });
      // The bridge answers the save and open dialogs itself, as messages of their own kind.
      const dialog = DIALOGS[command];
      const text = JSON.stringify(dialog ? { id, dialog, options: args } : { id, cmd: command, args });
      if (socket.readyState === OPEN) socket.send(text);
      else queued.push(text);
    });

  const listen = (event: string, handler: NativeHandler): Promise<NativeUnlisten> => {
    const id = nextId++;
    listeners.set(id, { event, handler });
    return Promise.resolve(async () => {
      listeners.delete(id);
    });
  };

  return { invoke, listen };
}
