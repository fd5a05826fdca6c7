import { randomBytes } from 'node:crypto';
import { readFile } from 'node:fs/promises';
import { createServer, type Server } from 'node:http';
import type { AddressInfo } from 'node:net';
import { extname, join, normalize } from 'node:path';
import { WebSocketServer, type WebSocket } from 'ws';

// A scripted back end for browser tests. It serves the built pages and speaks the
// loopback bridge's protocol on /ipc: it answers only the commands a test scripted
// (anything else fails as the dispatcher would: "Command <name> not found") and lets
// the test push events to every page. Like the bridge, it relays the pages' own events
// and the window calls (a pop-out is a browser window of its own, and its socket
// closing is its window's end). Like the back end, it delivers of each `device_data_batch`
// only the values some window holds (`subscribe_device_topics`: a unit's broker sends the
// console only what it subscribed), and a pop-out window only those it holds under its
// label. Like the back end, it answers `get_device_connection_states` with what its own
// connection events said, unless a test scripts that answer. It reimplements nothing else
// of the real back end.

export type CommandHandler = (args: Record<string, unknown>, backend: FakeBackend) => unknown;
/** A fixed answer, or a handler whose value (or promise) is the answer; a throw is the error. */
export type CommandScript = Record<string, CommandHandler | { value: unknown } | { error: unknown }>;

export interface FakeBackend {
  /** The main page's address, with the run's token. */
  readonly url: string;
  readonly calls: { cmd: string; args: Record<string, unknown> }[];
  script(commands: CommandScript): void;
  emit(event: string, payload: unknown): void;
  /** Labels of the windows whose pages are connected. */
  windows(): string[];
  /** Emits `payload()` every `ms` until the returned function is called. */
  every(ms: number, event: string, payload: () => unknown): () => void;
  /** Resolves with the args of the first call of `cmd` (past or future). */
  waitForCall(cmd: string, timeoutMs?: number): Promise<Record<string, unknown>>;
  close(): Promise<void>;
}

// A pop-out window's label, which is also the owner name of its subscriptions.
const POPOUT_PREFIX = 'kq-widget-popup-';

interface BatchText {
  batches: { deviceId: string; updates: { topic: string }[] }[];
  critical: unknown[];
}

const TYPES: Record<string, string> = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript',
  '.css': 'text/css',
  '.svg': 'image/svg+xml',
  '.ico': 'image/vnd.microsoft.icon',
  '.woff2': 'font/woff2',
  '.ttf': 'font/ttf',
};

export async function startFakeBackend(distDir: string, commands: CommandScript = {}): Promise<FakeBackend> {
  const token = randomBytes(16).toString('hex');
  const table: CommandScript = { ...commands };
  const sockets = new Set<WebSocket>();
  const labels = new Map<WebSocket, string>();
  const send = (label: string | null, message: unknown) => {
    const text = JSON.stringify(message);
    for (const ws of sockets) if (label === null || labels.get(ws) === label) ws.send(text);
  };
  // The owners of each "<deviceId>/<topic>" pair held.
  const owners = new Map<string, Set<string>>();
  const hold = (cmd: string, args: Record<string, unknown>) => {
    if (!Array.isArray(args.topics)) return;
    const owner = String(args.owner ?? '');
    for (const topic of args.topics) {
      const pair = `${String(args.deviceId)}/${String(topic)}`;
      const held = owners.get(pair) ?? new Set<string>();
      if (cmd === 'subscribe_device_topics') held.add(owner);
      else held.delete(owner);
      if (held.size > 0) owners.set(pair, held);
      else owners.delete(pair);
    }
  };
  // A window's share of a batch in the normal form: the pairs some window holds, and of
  // those a pop-out only its own. Any other form goes whole.
  const emitBatch = (payload: unknown) => {
    const whole = JSON.stringify({ event: 'device_data_batch', payload });
    let parsed: BatchText | null = null;
    try {
      parsed = typeof payload === 'string' ? (JSON.parse(payload) as BatchText) : null;
    } catch {
      parsed = null;
    }
    const normal = parsed && Array.isArray(parsed.batches) && Array.isArray(parsed.critical);
    const share = (label: string) => {
      if (!parsed || !normal) return whole;
      const popout = label.startsWith(POPOUT_PREFIX);
      const held = (deviceId: string, topic: string) => {
        const holders = owners.get(`${deviceId}/${topic}`);
        return holders !== undefined && (!popout || holders.has(label));
      };
      const batches = parsed.batches
        .map((b) => ({ deviceId: b.deviceId, updates: b.updates.filter((u) => held(b.deviceId, u.topic)) }))
        .filter((b) => b.updates.length > 0);
      if (batches.length === 0 && parsed.critical.length === 0) return null;
      return JSON.stringify({
        event: 'device_data_batch',
        payload: JSON.stringify({ batches, critical: parsed.critical }),
      });
    };
    const shares = new Map<string, string | null>();
    for (const ws of sockets) {
      const label = labels.get(ws) ?? 'main';
      const key = label.startsWith(POPOUT_PREFIX) ? label : 'main';
      if (!shares.has(key)) shares.set(key, share(label));
      const text = shares.get(key);
      if (text) ws.send(text);
    }
  };
  // The connection states its `device_connected` and `device_disconnected` events told.
  const connected = new Map<string, boolean>();
  const noteConnection = (payload: unknown) => {
    try {
      const p = (typeof payload === 'string' ? JSON.parse(payload) : payload) as { id?: unknown };
      if (typeof p?.id === 'string') connected.set(p.id, (p as { connected?: unknown }).connected === true);
    } catch {
      // A payload that is no connection event changes no state.
    }
  };
  const calls: FakeBackend['calls'] = [];
  const waiters: { cmd: string; resolve: (args: Record<string, unknown>) => void }[] = [];
  const timers = new Set<ReturnType<typeof setInterval>>();

  const http: Server = createServer(async (request, response) => {
    const path = new URL(request.url ?? '/', 'http://127.0.0.1').pathname;
    const file = normalize(join(distDir, path === '/' ? 'index.html' : path));
    if (!file.startsWith(normalize(distDir))) {
      response.writeHead(403).end();
      return;
    }
    try {
      const body = await readFile(file);
      response
        .writeHead(200, { 'content-type': TYPES[extname(file)] ?? 'application/octet-stream' })
        .end(body);
    } catch {
      response.writeHead(404).end();
    }
  });
  const wss = new WebSocketServer({ noServer: true });
  http.on('upgrade', (request, socket, head) => {
    const url = new URL(request.url ?? '/', 'http://127.0.0.1');
    if (url.pathname !== '/ipc' || url.searchParams.get('token') !== token) {
      socket.destroy();
      return;
    }
    wss.handleUpgrade(request, socket, head, (ws) => {
      const label = url.searchParams.get('label') ?? 'main';
      sockets.add(ws);
      labels.set(ws, label);
      ws.on('close', () => {
        sockets.delete(ws);
        labels.delete(ws);
        if (label !== 'main' && ![...labels.values()].includes(label)) {
          send(null, { event: 'window:destroyed', payload: { label } });
        }
      });
      ws.on('message', (data) => void answer(ws, String(data)));
    });
  });

  const backend: FakeBackend = {
    url: '',
    calls,
    script: (more) => Object.assign(table, more),
    emit(event, payload) {
      if (event === 'device_data_batch') emitBatch(payload);
      else send(null, { event, payload });
      if (event === 'device_connected' || event === 'device_disconnected') noteConnection(payload);
    },
    windows: () => [...new Set(labels.values())],
    every(ms, event, payload) {
      const timer = setInterval(() => backend.emit(event, payload()), ms);
      timers.add(timer);
      return () => {
        clearInterval(timer);
        timers.delete(timer);
      };
    },
    waitForCall(cmd, timeoutMs = 10_000) {
      const past = calls.find((c) => c.cmd === cmd);
      if (past) return Promise.resolve(past.args);
      return new Promise((resolve, reject) => {
        const timer = setTimeout(() => reject(new Error(`${cmd} was not called`)), timeoutMs);
        waiters.push({ cmd, resolve: (args) => (clearTimeout(timer), resolve(args)) });
      });
    },
    async close() {
      timers.forEach(clearInterval);
      for (const ws of sockets) ws.terminate();
      await new Promise<void>((resolve) => wss.close(() => resolve()));
      await new Promise<void>((resolve) => http.close(() => resolve()));
    },
  };

  async function answer(ws: WebSocket, text: string) {
    let request: { id?: unknown; cmd?: unknown; args?: unknown; dialog?: unknown; options?: unknown };
    try {
      request = JSON.parse(text);
    } catch {
      return;
    }
    // The bridge's own dialog message stands for the shell's dialog command.
    if (request.dialog === 'save')
      request = { id: request.id, cmd: 'plugin:dialog|save', args: request.options };
    if (typeof request.id !== 'number' || typeof request.cmd !== 'string') return;
    const cmd = request.cmd;
    const args = (request.args ?? {}) as Record<string, unknown>;
    calls.push({ cmd, args });
    if (cmd === 'subscribe_device_topics' || cmd === 'unsubscribe_device_topics') hold(cmd, args);
    for (const waiter of waiters.filter((w) => w.cmd === cmd)) {
      waiters.splice(waiters.indexOf(waiter), 1);
      waiter.resolve(args);
    }
    const entry = table[cmd] ?? shellCommand(cmd, args, labels.get(ws) ?? 'main');
    let reply: Record<string, unknown>;
    if (!entry) reply = { ok: false, error: `Command ${cmd} not found` };
    else if ('error' in entry) reply = { ok: false, error: entry.error };
    else if ('value' in entry) reply = { ok: true, value: entry.value };
    else {
      try {
        reply = { ok: true, value: (await entry(args, backend)) ?? null };
      } catch (error) {
        reply = { ok: false, error: error instanceof Error ? error.message : error };
      }
    }
    if (ws.readyState === ws.OPEN) ws.send(JSON.stringify({ id: request.id, ...reply }));
  }

  // The shell's own calls, answered as the bridge answers them.
  function shellCommand(
    cmd: string,
    args: Record<string, unknown>,
    caller: string,
  ): CommandScript[string] | undefined {
    const label = typeof args.label === 'string' && args.label ? args.label : caller;
    switch (cmd) {
      case 'get_device_connection_states':
        return { value: JSON.stringify([...connected]) };
      case 'plugin:event|emit':
        send(null, { event: args.event, payload: args.payload ?? null });
        return { value: null };
      case 'plugin:event|emit_to':
        send(String(args.target), { event: args.event, payload: args.payload ?? null });
        return { value: null };
      case 'plugin:webview|create_webview_window': {
        const url = String(args.url ?? 'popup.html');
        const [page, query = ''] = url.split('?');
        const sized =
          typeof args.width === 'number' && typeof args.height === 'number'
            ? { width: args.width, height: args.height }
            : {};
        send('main', { window: { op: 'create', label: String(args.label ?? ''), page, query, ...sized } });
        return { value: null };
      }
      case 'plugin:window|get_all_windows':
        return { value: backend.windows() };
      case 'plugin:window|close':
      case 'plugin:window|destroy':
        send(label, { window: { op: cmd.endsWith('close') ? 'close' : 'destroy' } });
        return { value: null };
      case 'plugin:window|show':
      case 'plugin:window|set_focus':
      case 'plugin:window|is_maximized':
        return { value: cmd.endsWith('is_maximized') ? false : null };
      default:
        return undefined;
    }
  }

  await new Promise<void>((resolve) => http.listen(0, '127.0.0.1', resolve));
  const { port } = http.address() as AddressInfo;
  (backend as { url: string }).url = `http://127.0.0.1:${port}/index.html?token=${token}`;
  return backend;
}
