// The one module through which pages reach the back end and the shell.
import { createEventLayer, type EventHandler, type Unsubscribe } from './events';
import { createInvoker } from './invoke';
import { selectTransport } from './select-transport';
import { SHELL_GLOBAL, type Transport } from './transport';

export { readPayload, UNLOADED_ERROR } from './events';
export type { EventHandler, Unsubscribe } from './events';
export { timeoutMessage, DEFAULT_TIMEOUT_MS } from './invoke';
export { emitPageEvent, onPageEvent, type PageEventName, type PageEvents } from './page-bus';
export type { ShellEvent } from './transport';

let transport: Transport | null = null;
const currentTransport = () => (transport ??= selectTransport(window));

const invoker = createInvoker(currentTransport);
const events = createEventLayer(currentTransport, typeof window === 'undefined' ? undefined : window);

export const invoke = invoker.invoke;
export const invokeWithTimeout = invoker.invokeWithTimeout;

export function listen(event: string, handler: EventHandler): Promise<Unsubscribe> {
  return events.listen(event, handler);
}

/** Sends an event to every window's listeners. */
export function emit(event: string, payload?: unknown): Promise<void> {
  return invoke('plugin:event|emit', { event, payload: payload ?? null });
}

/** Sends an event to the listeners of the window with `label`. */
export function emitTo(label: string, event: string, payload?: unknown): Promise<void> {
  return invoke('plugin:event|emit_to', { target: label, event, payload: payload ?? null });
}

/** True when `error` says that the page runs outside the shell (no bridge). */
export function isMissingBridgeError(error: unknown): boolean {
  const message = error instanceof Error ? error.message : String(error);
  return message.includes('invoke') || message.includes(SHELL_GLOBAL);
}

interface ShellIdentity {
  label?: string;
  platform?: string;
}

/** The label the shell gave this window, or none when it cannot be read. */
export function currentWindowLabel(): string | null {
  const identity = (window as unknown as Record<string, ShellIdentity | undefined>)[SHELL_GLOBAL];
  if (identity?.label) return identity.label;
  const fromQuery = new URLSearchParams(window.location.search).get('label');
  return fromQuery ?? (identity ? null : 'main');
}
