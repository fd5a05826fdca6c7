import type { Transport } from './transport';

// The plain call hands a command to the shell and returns its result unchanged; the
// timed call races it against a timer. The back-end command is never cancelled: a
// late result is dropped.

export const DEFAULT_TIMEOUT_MS = 60_000;

export function timeoutMessage(command: string, timeoutMs: number): string {
  return `${command} timed out after ${Math.round(timeoutMs / 1000)}s`;
}

export interface Invoker {
  invoke<T = unknown>(command: string, args?: Record<string, unknown>): Promise<T>;
  invokeWithTimeout<T = unknown>(
    command: string,
    args?: Record<string, unknown> | null,
    timeoutMs?: number,
  ): Promise<T>;
}

export function createInvoker(transport: () => Transport): Invoker {
  const invoke = <T>(command: string, args: Record<string, unknown> = {}) =>
    transport().invoke(command, args) as Promise<T>;

  const invokeWithTimeout = <T>(
    command: string,
    args?: Record<string, unknown> | null,
    timeoutMs: number = DEFAULT_TIMEOUT_MS,
  ) =>
    new Promise<T>((resolve, reject) => {
      const timer = setTimeout(() => reject(new Error(timeoutMessage(command, timeoutMs))), timeoutMs);
      invoke<T>(command, args ?? {}).then(
        (value) => {
          clearTimeout(timer);
          resolve(value);
        },
        (error: unknown) => {
          clearTimeout(timer);
          reject(error);
        },
      );
    });

  return { invoke, invokeWithTimeout };
}
