import { listen, readPayload } from '../bridge';

// The wait of an add or a new sign-in for the unit's connection, outside React.

export const WAITING_FOR_LOGIN =
  'Unit is still waiting for login data. It was added as disconnected and will keep retrying.';

/** Waits for a `device_connected` (true) or a `device_disconnected` with an error, for one unit. */
export function waitForConnection(deviceId: string, timeoutMs: number, failOnError: boolean) {
  let settle: (outcome: { ok: boolean; error?: string }) => void = () => {};
  const outcome = new Promise<{ ok: boolean; error?: string }>((resolve) => (settle = resolve));
  const offs: (() => void)[] = [];
  let done = false;
  const finish = (result: { ok: boolean; error?: string }) => {
    if (done) return;
    done = true;
    clearTimeout(timer);
    offs.forEach((off) => off());
    settle(result);
  };
  const idOf = (p: Record<string, unknown>) => p.id ?? p.deviceId;
  const timer = setTimeout(() => finish({ ok: false, error: WAITING_FOR_LOGIN }), timeoutMs);
  const ready = Promise.all([
    listen('device_connected', (event) => {
      const p = readPayload<Record<string, unknown>>(event.payload);
      if (idOf(p) === deviceId && p.connected === true) finish({ ok: true });
    }),
    failOnError
      ? listen('device_disconnected', (event) => {
          const p = readPayload<Record<string, unknown>>(event.payload);
          if (idOf(p) === deviceId && typeof p.error === 'string' && p.error)
            finish({ ok: false, error: p.error });
        })
      : Promise.resolve(() => {}),
  ]).then(
    (unlisteners) => {
      if (done) unlisteners.forEach((off) => off());
      else offs.push(...unlisteners);
    },
    () => {},
  );
  return { outcome, ready, cancel: () => finish({ ok: false }) };
}
