import { useEffect, useState } from 'react';
import { createPortal } from 'react-dom';
import { Icon } from '../../components/icons/Icon';
import { CONFIG_RESULT_TOPIC, parseConfigResult, resultStatus } from '../../lib/config/config-result';
import { useMqttClient } from '../../lib/unit-client/MqttClientProvider';
import type { TopicValue } from '../../lib/unit-client/unit-client';

// The unit's last configuration result, as it reports it.

const STATUS_TEXT = {
  partial: 'Status: Partial Success',
  success: 'Status: Success',
  failed: 'Status: Failed',
  unknown: 'Status: ...',
} as const;
const STATUS_ICON = { partial: 'alert', success: 'check', failed: 'close', unknown: 'alert' } as const;

export function ConfigResultPopup({ onClose }: { onClose: () => void }) {
  const { getValue, addMessageListener, removeMessageListener, subscribe, unsubscribe } = useMqttClient();
  const [value, setValue] = useState<TopicValue | undefined>(() => getValue(CONFIG_RESULT_TOPIC));
  useEffect(() => {
    const listener = (topic: string, v: TopicValue) => topic === CONFIG_RESULT_TOPIC && setValue(v);
    addMessageListener(listener);
    void subscribe(CONFIG_RESULT_TOPIC);
    return () => {
      removeMessageListener(listener);
      void unsubscribe(CONFIG_RESULT_TOPIC);
    };
  }, [addMessageListener, removeMessageListener, subscribe, unsubscribe]);
  const result = parseConfigResult(value);
  const status = result ? resultStatus(result) : null;

  return createPortal(
    <div className="general-popup-backdrop" onClick={(e) => e.target === e.currentTarget && onClose()}>
      <section className="general-popup" role="dialog" aria-modal="true" aria-label="Config Result">
        <header>
          <h3 className="font-18-semibold">Config Result</h3>
        </header>
        <hr />
        <div className="general-popup-body font-14-regular">
          {!result || !status ? (
            <p>None available</p>
          ) : (
            <>
              <p className={`config-result-status ${status}`}>
                <Icon name={STATUS_ICON[status]} width={16} height={16} /> {STATUS_TEXT[status]}
              </p>
              <p>Result: {result.message || 'None'}</p>
              <p>Warnings:</p>
              {result.warnings.length === 0 ? (
                <p>None</p>
              ) : (
                <ol>
                  {result.warnings.map((w, i) => (
                    <li key={i}>{w}</li>
                  ))}
                </ol>
              )}
            </>
          )}
        </div>
        <footer>
          <button type="button" className="popup-button blue" onClick={onClose}>
            Close
          </button>
        </footer>
      </section>
    </div>,
    document.body,
  );
}
