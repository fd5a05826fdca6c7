import { execFileSync, spawn, type ChildProcess } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import WebSocket from 'ws';

// The console itself with its loopback bridge, in a fresh home folder, for the flows
// whose commands the back end has. `invoke` calls a command as a page would (to seed
// data); the pages come from the executable's own packed files.

export interface RealBackend {
  readonly url: string;
  /** The console's process id. */
  readonly pid: number;
  invoke(cmd: string, args?: Record<string, unknown>): Promise<unknown>;
  /** Calls `listener` with every event the console sends to its windows. */
  onEvent(listener: (event: string, payload: unknown) => void): void;
  /** The last lines the console printed and whether it still runs, for a failed test to say. */
  recentOutput(): string;
  close(): Promise<void>;
}

export const realBackendAvailable = () => Boolean(process.env.CORVANE_EXE);

const KEPT_OUTPUT_LINES = 200;

/**
 * Development settings made now in `dir` (test CA, client certificate, broker login and
 * fresh keys, the export address key among them, as `scripts/dev-settings` makes them;
 * material already in `dir` is kept): the environment that points the console at them.
 */
export function devSettingsEnv(dir: string): Record<string, string> {
  const exe = process.env.CORVANE_EXE;
  if (!exe) throw new Error('CORVANE_EXE names no executable');
  const script = fileURLToPath(new URL('../../scripts/dev-settings', import.meta.url));
  const tool = join(dirname(exe), 'groups', 'corvane-secured-items');
  execFileSync('bash', [script, dir, tool], { stdio: 'ignore' });
  return { CORVANE_SECURED_ITEMS: join(dir, 'secured-items.json') };
}

/**
 * A program of ours in a fresh home folder (its data, state and configuration below it),
 * its standard output piped or dropped. `stop` ends it (killed after 15 s) and removes the
 * home.
 */
export function startInFreshHome(
  exe: string,
  args: string[],
  env: Record<string, string>,
  stdout: 'pipe' | 'ignore',
): { child: ChildProcess; stop: () => Promise<void> } {
  const home = mkdtempSync(join(tmpdir(), 'corvane-e2e-home-'));
  const child = spawn(exe, args, {
    stdio: ['ignore', stdout, 'inherit'],
    env: {
      ...process.env,
      HOME: home,
      XDG_DATA_HOME: join(home, 'data'),
      XDG_STATE_HOME: join(home, 'state'),
      XDG_CONFIG_HOME: join(home, 'config'),
      ...env,
    },
  });
  const stop = async () => {
    if (child.exitCode === null && child.signalCode === null) {
      const exited = new Promise((resolve) => child.once('exit', resolve));
      const kill = setTimeout(() => child.kill('SIGKILL'), 15_000);
      child.kill('SIGTERM');
      await exited;
      clearTimeout(kill);
    }
    rmSync(home, { recursive: true, force: true });
  };
  return { child, stop };
}

/** `env` adds to the console's environment (a folder for its scripted save dialog). */
export async function startRealBackend(env: Record<string, string> = {}): Promise<RealBackend> {
  const exe = process.env.CORVANE_EXE;
  if (!exe) throw new Error('CORVANE_EXE names no executable');
  const { child, stop } = startInFreshHome(
    exe,
    ['--bridge', '127.0.0.1:0'],
    { CORVANE_TEST_RUN: '1', ...env },
    'pipe',
  );
  const lines: string[] = [];
  let partial = '';
  child.stdout?.on('data', (chunk) => {
    const parts = (partial + String(chunk)).split('\n');
    partial = parts.pop() ?? '';
    lines.push(...parts);
    if (lines.length > KEPT_OUTPUT_LINES) lines.splice(0, lines.length - KEPT_OUTPUT_LINES);
  });
  const { origin, token } = await new Promise<{ origin: string; token: string }>((resolve, reject) => {
    let seen = '';
    const timer = setTimeout(() => {
      child.kill('SIGKILL');
      reject(new Error(`no bridge line in: ${seen}`));
    }, 20_000);
    // Read until the bridge line only: the tail above keeps what follows.
    const watch = (chunk: unknown) => {
      seen += String(chunk);
      const match = /\[BRIDGE\] listening (http:\/\/127\.0\.0\.1:\d+)\/ token ([0-9a-f]+)/.exec(seen);
      if (match) {
        clearTimeout(timer);
        child.stdout?.off('data', watch);
        resolve({ origin: match[1], token: match[2] });
      }
    };
    child.stdout?.on('data', watch);
    child.once('exit', (code) => reject(new Error(`the back end ended with ${code}: ${seen}`)));
  });

  const socket = new WebSocket(`${origin.replace('http', 'ws')}/ipc?label=e2e-seed&token=${token}`, {
    headers: { Origin: origin },
  });
  await new Promise((resolve, reject) => {
    socket.once('open', resolve);
    socket.once('error', reject);
  });
  let nextId = 1;
  const pending = new Map<number, { resolve: (v: unknown) => void; reject: (e: unknown) => void }>();
  const listeners: ((event: string, payload: unknown) => void)[] = [];
  socket.on('message', (data) => {
    const reply = JSON.parse(String(data)) as {
      id?: number;
      ok?: boolean;
      value?: unknown;
      error?: unknown;
      event?: string;
      payload?: unknown;
    };
    if (reply.event !== undefined) listeners.forEach((listener) => listener(reply.event!, reply.payload));
    const call = reply.id === undefined ? undefined : pending.get(reply.id);
    if (!call || reply.id === undefined) return;
    pending.delete(reply.id);
    if (reply.ok) call.resolve(reply.value);
    else call.reject(reply.error);
  });

  return {
    url: `${origin}/index.html?token=${token}`,
    pid: child.pid ?? 0,
    invoke: (cmd, args = {}) =>
      new Promise((resolve, reject) => {
        const id = nextId++;
        pending.set(id, { resolve, reject });
        socket.send(JSON.stringify({ id, cmd, args }));
      }),
    onEvent: (listener) => listeners.push(listener),
    recentOutput: () => {
      const ended = child.exitCode ?? child.signalCode;
      return [...lines, partial, ended === null ? '(still running)' : `(ended with ${ended})`].join('\n');
    },
    async close() {
      socket.close();
      await stop();
    },
  };
}
