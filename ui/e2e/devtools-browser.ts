import { spawn } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { createInterface } from 'node:readline';
import WebSocket from 'ws';
import { CHROMIUM, CHROMIUM_ARGS } from './browser';

// The machine's Chromium, headless, driven over a bare DevTools connection. Playwright
// enables the Network domain on every page it attaches to, and with it the renderer
// copies every WebSocket frame a page receives into a DevTools event, a cost no user's
// window has (under the monitoring benchmark's feed, a sixth of the renderers' CPU).
// Here a page is attached but no domain is enabled: only Target, Page, Runtime and
// HeapProfiler commands are sent, so what the renderers spend is the pages' own. For the
// CPU benchmarks; the other browser tests use Playwright (browser.ts).

export interface DevtoolsPage {
  /** The value of `expression` evaluated in the page, a promise awaited, as a user's gesture. */
  evaluate<T>(expression: string): Promise<T>;
  /** Polls `expression` every 100 ms until it is truthy; throws after `timeoutMs`. */
  waitFor(expression: string, what: string, timeoutMs?: number): Promise<void>;
  send<T = unknown>(method: string, params?: Record<string, unknown>): Promise<T>;
  close(): Promise<void>;
}

export interface DevtoolsBrowser {
  /** A new window at `url`, once its document has loaded. */
  open(url: string): Promise<DevtoolsPage>;
  close(): Promise<void>;
}

// Beside the switches of every browser test, what Playwright's launch sets that a
// measurement depends on: windows in the background (the pop-outs) are neither throttled
// nor backgrounded, and a page may open windows.
const SWITCHES = [
  ...CHROMIUM_ARGS,
  '--headless',
  '--no-default-browser-check',
  '--disable-background-timer-throttling',
  '--disable-backgrounding-occluded-windows',
  '--disable-renderer-backgrounding',
  '--disable-popup-blocking',
  '--disable-default-apps',
  '--disable-extensions',
  '--disable-dev-shm-usage',
  '--password-store=basic',
  '--hide-scrollbars',
  '--mute-audio',
  '--window-size=1440,900',
];

interface Reply {
  id?: number;
  result?: unknown;
  error?: { message: string };
}

export async function launchDevtoolsBrowser(): Promise<DevtoolsBrowser> {
  const profile = mkdtempSync(join(tmpdir(), 'corvane-chromium-'));
  const child = spawn(
    CHROMIUM,
    [...SWITCHES, `--user-data-dir=${profile}`, '--remote-debugging-port=0', 'about:blank'],
    { stdio: ['ignore', 'ignore', 'pipe'] },
  );
  const exited = new Promise<void>((resolve) => child.once('exit', () => resolve()));
  const endpoint = await new Promise<string>((resolve, reject) => {
    const lines = createInterface({ input: child.stderr! });
    const timer = setTimeout(() => reject(new Error('Chromium did not open its DevTools endpoint')), 30_000);
    lines.on('line', (line) => {
      const found = /DevTools listening on (ws:\/\/\S+)/.exec(line);
      if (found) {
        clearTimeout(timer);
        resolve(found[1]);
      }
    });
    child.once('exit', (code) => reject(new Error(`Chromium exited (${code}) before it was ready`)));
  }).catch((error: unknown) => {
    child.kill('SIGKILL');
    rmSync(profile, { recursive: true, force: true });
    throw error;
  });
  const socket = new WebSocket(endpoint, { perMessageDeflate: false, maxPayload: 256 * 1024 * 1024 });
  await new Promise<void>((resolve, reject) => {
    socket.once('open', () => resolve());
    socket.once('error', reject);
  });

  let nextId = 1;
  const waiting = new Map<number, { resolve: (v: unknown) => void; reject: (e: Error) => void }>();
  socket.on('message', (data) => {
    const reply = JSON.parse(String(data)) as Reply;
    if (reply.id === undefined) return;
    const call = waiting.get(reply.id);
    waiting.delete(reply.id);
    if (reply.error) call?.reject(new Error(reply.error.message));
    else call?.resolve(reply.result);
  });
  socket.on('close', () => {
    for (const call of waiting.values()) call.reject(new Error('the DevTools connection closed'));
    waiting.clear();
  });
  const send = <T>(method: string, params: Record<string, unknown> = {}, sessionId?: string) =>
    new Promise<T>((resolve, reject) => {
      const id = nextId++;
      waiting.set(id, { resolve: resolve as (v: unknown) => void, reject });
      socket.send(JSON.stringify({ id, method, params, ...(sessionId ? { sessionId } : {}) }));
    });

  const page = (targetId: string, sessionId: string): DevtoolsPage => {
    const evaluate = async <T>(expression: string) => {
      const { result, exceptionDetails } = await send<{
        result: { value?: T };
        exceptionDetails?: { text: string; exception?: { description?: string } };
      }>(
        'Runtime.evaluate',
        { expression, awaitPromise: true, returnByValue: true, userGesture: true },
        sessionId,
      );
      if (exceptionDetails) {
        throw new Error(exceptionDetails.exception?.description ?? exceptionDetails.text);
      }
      return result.value as T;
    };
    return {
      evaluate,
      async waitFor(expression, what, timeoutMs = 15_000) {
        const end = Date.now() + timeoutMs;
        while (!(await evaluate<boolean>(`Boolean(${expression})`))) {
          if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
          await new Promise((resolve) => setTimeout(resolve, 100));
        }
      },
      send: (method, params) => send(method, params, sessionId),
      close: async () => void (await send('Target.closeTarget', { targetId })),
    };
  };

  return {
    async open(url) {
      // The window opens blank and is then sent to `url`: once the navigation has been
      // committed, the document asked about below is the page's own.
      const { targetId } = await send<{ targetId: string }>('Target.createTarget', { url: 'about:blank' });
      const { sessionId } = await send<{ sessionId: string }>('Target.attachToTarget', {
        targetId,
        flatten: true,
      });
      const opened = page(targetId, sessionId);
      const { errorText } = await opened.send<{ errorText?: string }>('Page.navigate', { url });
      if (errorText) throw new Error(`${url} did not load: ${errorText}`);
      await opened.waitFor(`document.readyState === 'complete'`, `${url} to load`);
      return opened;
    },
    async close() {
      await send('Browser.close').catch(() => undefined);
      const killer = setTimeout(() => child.kill('SIGKILL'), 10_000);
      await exited;
      clearTimeout(killer);
      socket.close();
      rmSync(profile, { recursive: true, force: true });
    },
  };
}
