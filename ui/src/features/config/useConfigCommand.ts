import { useCallback, useEffect, useRef } from 'react';
import { retainFor } from '../../lib/config/command-topics';
import { waitForConfigResult, type WaitOutcome } from '../../lib/config/config-result';
import { useMqttClient } from '../../lib/unit-client/MqttClientProvider';
import { useConfigToast } from './ConfigToast';

// A configuration command and the unit's answer on its configuration result. The
// listener is in place before the command goes out. "Apply" is done only when the
// unit's live answer arrives (or not, after 8 s). A restore is done once the broker has
// taken the command, since a unit may restore without answering; an answer that does
// arrive within 8 s is shown as well.

export interface CommandTexts {
  /** Shown when the command is done, and on a successful result without a message. */
  success: string;
  publishFailed: string;
  logTag: string;
  /** Done once the broker acknowledged the command; the unit's answer is extra. */
  doneOnAcknowledge?: boolean;
}

export function useConfigCommand() {
  // Stable operations of the unit client (the client value changes with its state).
  const { subscribe, unsubscribe, addMessageListener, removeMessageListener, publish } = useMqttClient();
  const toast = useConfigToast();
  const waiting = useRef<(() => void) | null>(null);
  useEffect(() => () => waiting.current?.(), []);

  /** Starts listening; `send` publishes the command and answers whether it went out. */
  const run = useCallback(
    async (send: () => Promise<boolean>, texts: CommandTexts): Promise<WaitOutcome> => {
      waiting.current?.();
      const wait = waitForConfigResult({ subscribe, unsubscribe, addMessageListener, removeMessageListener });
      waiting.current = wait.cancel;
      const subscribed = await wait.ready;
      const acknowledged = texts.doneOnAcknowledge === true;
      if ((subscribed || acknowledged) && !(await send())) {
        console.error(`${texts.logTag} Failed to publish`);
        wait.cancel();
        toast('error', texts.publishFailed);
        return { kind: 'cancelled' };
      }
      if (acknowledged) toast('success', texts.success);
      const outcome = await wait.outcome;
      if (waiting.current === wait.cancel) waiting.current = null;
      if (outcome.kind === 'result') {
        const { success, message } = outcome.result;
        toast(success ? 'success' : 'error', message || (success ? texts.success : 'Error'));
      } else if (outcome.kind === 'invalid') toast('error', 'Invalid response from device.');
      else if (acknowledged) return outcome;
      else if (outcome.kind === 'subscribe-failed')
        toast('error', 'Unable to listen for configuration result.');
      else if (outcome.kind === 'timeout') toast('error', 'No response from device.');
      return outcome;
    },
    [subscribe, unsubscribe, addMessageListener, removeMessageListener, toast],
  );

  /** A command published once: never retained, QoS 1, recorded under `ptName`. */
  const publishCommand = useCallback(
    (topic: string, payload: unknown, ptName: string) => publish(topic, payload, 1, retainFor(topic), ptName),
    [publish],
  );

  return { run, publishCommand };
}
