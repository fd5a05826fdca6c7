import type { MessageListener, MessageMeta, TopicValue } from '../unit-client/unit-client';

// The unit's answer to a configuration command on "sts/i/gc/configResult". Only a live
// answer counts: a value replayed from a cache or kept retained by the broker is the
// answer to an earlier command.

export const CONFIG_RESULT_TOPIC = 'sts/i/gc/configResult';
export const CONFIG_RESULT_TIMEOUT_MS = 8000;
const TAG = '[MenuTemplate]';

export interface ConfigResult {
  /** Null when the unit sent no boolean. */
  success: boolean | null;
  message: string;
  warnings: string[];
}

/** The result, or null for an empty, "null", "{}" or unreadable payload. */
export function parseConfigResult(value: unknown): ConfigResult | null {
  let parsed: unknown = value;
  if (typeof value === 'string') {
    if (value.trim() === '') return null;
    try {
      parsed = JSON.parse(value);
    } catch {
      return null;
    }
  }
  if (typeof parsed !== 'object' || parsed === null || Array.isArray(parsed)) return null;
  const record = parsed as Record<string, unknown>;
  if (Object.keys(record).length === 0) return null;
  return {
    success: typeof record.success === 'boolean' ? record.success : null,
    message: typeof record.message === 'string' ? record.message : '',
    warnings: Array.isArray(record.warnings)
      ? record.warnings.filter((w): w is string => typeof w === 'string')
      : [],
  };
}

export type ResultStatus = 'partial' | 'success' | 'failed' | 'unknown';
export function resultStatus(result: ConfigResult): ResultStatus {
  if (result.success === null) return 'unknown';
  if (result.success && result.warnings.length > 0) return 'partial';
  return result.success ? 'success' : 'failed';
}

export interface ResultClient {
  subscribe: (topic: string) => Promise<boolean>;
  unsubscribe: (topic: string) => Promise<boolean>;
  addMessageListener: (listener: MessageListener) => void;
  removeMessageListener: (listener: MessageListener) => void;
}

export type WaitOutcome =
  | { kind: 'result'; result: ConfigResult }
  | { kind: 'invalid' }
  | { kind: 'timeout' }
  | { kind: 'subscribe-failed' }
  | { kind: 'cancelled' };

/**
 * Listens for the unit's next live configuration result. `ready` resolves once the
 * topic is subscribed (false when it could not be); `outcome` resolves with the first
 * live result, or with a time-out `timeoutMs` after `ready`. `cancel` ends the wait.
 */
export function waitForConfigResult(client: ResultClient, timeoutMs = CONFIG_RESULT_TIMEOUT_MS) {
  let settle: (o: WaitOutcome) => void = () => {};
  const outcome = new Promise<WaitOutcome>((resolve) => (settle = resolve));
  let timer: ReturnType<typeof setTimeout> | null = null;
  let done = false;
  const finish = (o: WaitOutcome) => {
    if (done) return;
    done = true;
    if (timer) clearTimeout(timer);
    client.removeMessageListener(listener);
    void client.unsubscribe(CONFIG_RESULT_TOPIC);
    settle(o);
  };
  const listener: MessageListener = (topic: string, value: TopicValue, meta?: MessageMeta) => {
    if (topic !== CONFIG_RESULT_TOPIC || done) return;
    if (meta?.retain) {
      console.info(`${TAG} Ignoring retained configResult`);
      return;
    }
    if (!meta?.live) {
      console.info(`${TAG} Ignoring cached configResult`);
      return;
    }
    const result = parseConfigResult(value);
    finish(result ? { kind: 'result', result } : { kind: 'invalid' });
  };
  client.addMessageListener(listener);
  const ready = client.subscribe(CONFIG_RESULT_TOPIC).then(
    (ok) => ok,
    () => false,
  );
  void ready.then((ok) => {
    if (done) return;
    if (!ok) {
      console.error(`${TAG} Failed to subscribe to configResult:`, CONFIG_RESULT_TOPIC);
      finish({ kind: 'subscribe-failed' });
      return;
    }
    timer = setTimeout(() => {
      console.warn(`${TAG} Timed out waiting for configResult`);
      finish({ kind: 'timeout' });
    }, timeoutMs);
  });
  return { ready, outcome, cancel: () => finish({ kind: 'cancelled' }) };
}
