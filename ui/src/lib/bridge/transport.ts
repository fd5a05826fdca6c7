// What a page transport offers the bridge: one command call and the registration of a
// native listener for one event name. Two transports exist (the native web view and
// the loopback WebSocket); pages never see which one is in use.

export interface ShellEvent {
  event: string;
  payload: unknown;
}

export type NativeHandler = (event: ShellEvent) => void;

/** Removes a native listener; resolves once the shell has forgotten it. */
export type NativeUnlisten = () => Promise<void>;

export interface Transport {
  /** Resolves with the command's value; rejects with its error value (text or {code, message}). */
  invoke(command: string, args: Record<string, unknown>): Promise<unknown>;
  /** Registers one native listener that receives the event whatever window it was sent to. */
  listen(event: string, handler: NativeHandler): Promise<NativeUnlisten>;
}

/** The name under which the shell exposes itself to pages; errors about it mention it. */
export const SHELL_GLOBAL = '__CORVANE_SHELL__';

/** Outside the shell (a plain browser without the bridge's token) every call fails at once. */
export function missingTransport(): Transport {
  const fail = () =>
    Promise.reject(new TypeError(`window.${SHELL_GLOBAL}.invoke is not available: no shell bridge`));
  return { invoke: fail, listen: fail };
}
