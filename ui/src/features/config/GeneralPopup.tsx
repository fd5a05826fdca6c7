import { useEffect, useRef, useState, type ReactNode } from 'react';
import { createPortal } from 'react-dom';
import { retainFor } from '../../lib/config/command-topics';
import { preparePayload, timeTextReady, twelveHourTime } from '../../lib/config/popup-payload';
import { useMqttClient } from '../../lib/unit-client/MqttClientProvider';
import { Shield } from './Shield';

// The modal dialog of the configuration pages: confirmations and notices that need an
// answer. It can publish a topic when confirmed and, when its main button reads
// "Apply", offers to power-cycle the unit after the configuration is applied.

const TAG = '[GeneralPopup]';
const TIME_WAIT_MS = 500;
const SHOW_SHIELD_MS = 500;
const POWER_CYCLE = 'cfg/i/gc/powerCycleAfterApplying';
const RESTART = 'cfg/i/gc/restartCorvaneAfterApplying';

export interface TopicPayload {
  topic: string;
  payload: string | Record<string, unknown>;
  circuitLetter?: string;
  ptName?: string;
  startTimeTopic?: string;
}

export interface GeneralPopupProps {
  show?: boolean;
  title: ReactNode;
  body?: ReactNode | { message: ReactNode; showTime?: boolean };
  mainButtonText: string;
  mainButtonType?: 'blue' | 'red';
  onMainButtonClick?: (doNotShowAgain: boolean) => void;
  mainButtonTopicPayload?: TopicPayload;
  /** Told whether the main button's topic reached the unit's broker. */
  onTopicPublished?: (ok: boolean) => void;
  secondaryButtonText?: string;
  onSecondaryButtonClick?: (doNotShowAgain: boolean) => void;
  loading?: boolean;
  disabled?: boolean;
  closeOnOverlayClick?: boolean;
  showClose?: boolean;
  variant?: 'startTime' | 'externalStop';
  timeValue?: string;
  showDoNotShowAgain?: boolean;
  doNotShowAgainKey?: string;
  doNotShowAgainText?: string;
  children?: ReactNode;
}

const isMessageBody = (body: unknown): body is { message: ReactNode; showTime?: boolean } =>
  typeof body === 'object' && body !== null && 'message' in body;

function readFlag(key?: string) {
  try {
    return !!key && sessionStorage.getItem(key) === 'true';
  } catch {
    return false;
  }
}

function storeFlag(key: string | undefined, on: boolean) {
  if (!key) return;
  try {
    if (on) sessionStorage.setItem(key, 'true');
    else sessionStorage.removeItem(key);
  } catch {
    // Storage unavailable: the notice shows again next time.
  }
}

export function GeneralPopup(props: GeneralPopupProps) {
  const {
    show = false,
    title,
    body,
    mainButtonText,
    mainButtonType = 'blue',
    secondaryButtonText,
    loading = false,
    disabled = false,
    closeOnOverlayClick = true,
    showClose = false,
    variant,
    timeValue,
    showDoNotShowAgain = false,
    doNotShowAgainKey,
    doNotShowAgainText = "Don't show until next login",
    children,
  } = props;
  const mqtt = useMqttClient();
  const [powerCycle, setPowerCycle] = useState(false);
  const [doNotShowAgain, setDoNotShowAgain] = useState(() => readFlag(doNotShowAgainKey));
  const everShown = useRef(false);
  if (show) everShown.current = true;
  const applyMode = mainButtonText === 'Apply';
  const pointName = typeof title === 'string' ? title : 'Popup Action';

  useEffect(() => {
    if (!show) return;
    const previous = document.body.style.overflow;
    document.body.style.overflow = 'hidden';
    return () => {
      document.body.style.overflow = previous;
    };
  }, [show]);

  // Closing leaves a shield too, so the closing press does not reach the page.
  if (!show) return everShown.current ? <Shield trigger={show} ms={SHOW_SHIELD_MS} zIndex={5500} /> : null;

  const publishFlag = (topic: string, on: boolean, ptName: string) =>
    void mqtt.publish(topic, on, 1, true, ptName);

  const main = () => {
    console.info(`${TAG} handleMainClick fired`);
    if (applyMode) {
      publishFlag(POWER_CYCLE, powerCycle, 'Restart Corvane After Applying');
      publishFlag(RESTART, true, 'Restart Corvane After Applying');
    }
    if (showDoNotShowAgain) storeFlag(doNotShowAgainKey, doNotShowAgain);
    props.onMainButtonClick?.(doNotShowAgain);
    const tp = props.mainButtonTopicPayload;
    if (tp?.topic && tp.payload !== undefined && tp.payload !== '') void publishTopicPayload(tp);
  };

  const publishTopicPayload = async (tp: TopicPayload) => {
    // The unit client offers no unit time: after the wait, the console's own time stands in.
    await new Promise((resolve) => setTimeout(resolve, TIME_WAIT_MS));
    console.info(`${TAG} Timed out waiting for MQTT time, using current time as fallback`);
    const time = new Date().toISOString();
    if (!mqtt?.publish) {
      console.error(`${TAG} MQTT publish failed: mqtt or mqtt.publish not available`);
      props.onTopicPublished?.(false);
      return;
    }
    const ptName = tp.ptName ?? pointName;
    const payload = preparePayload(tp.payload, tp.circuitLetter, time);
    let ok = await mqtt.publish(tp.topic, payload, 1, retainFor(tp.topic), ptName);
    if (ok && tp.startTimeTopic) ok = await mqtt.publish(tp.startTimeTopic, time, 1, true, ptName);
    props.onTopicPublished?.(ok);
  };

  const closeOrSecondary = () => {
    console.info(`${TAG} handleCloseOrSecondary fired`);
    if (applyMode && powerCycle) {
      publishFlag(POWER_CYCLE, false, 'Power Cycle After Applying');
      publishFlag(RESTART, false, 'Restart Corvane After Applying');
      setPowerCycle(false);
    }
    if (showDoNotShowAgain) storeFlag(doNotShowAgainKey, doNotShowAgain);
    props.onSecondaryButtonClick?.(doNotShowAgain);
  };

  const blocked = loading || disabled;
  const waitingForTime = variant === 'startTime' && !timeTextReady(timeValue);
  const external = variant === 'externalStop';
  const content = isMessageBody(body) ? (
    <>
      <p>{body.message}</p>
      {body.showTime && <p>Current Time: {twelveHourTime(timeValue)}</p>}
    </>
  ) : (
    body
  );

  return createPortal(
    <div
      className="general-popup-backdrop"
      onClick={(e) => {
        if (e.target === e.currentTarget && closeOnOverlayClick && props.onSecondaryButtonClick)
          closeOrSecondary();
      }}
    >
      <Shield trigger={show} ms={SHOW_SHIELD_MS} zIndex={5500} />
      <section className="general-popup" role="dialog" aria-modal="true" aria-label={pointName}>
        <header>
          <h3 className="font-18-semibold">{title}</h3>
          {showClose && !external && (
            <button
              type="button"
              className="general-popup-close"
              aria-label="Close"
              onClick={closeOrSecondary}
            >
              ×
            </button>
          )}
        </header>
        <hr />
        <div className="general-popup-body font-14-regular">{content}</div>
        {children}
        {applyMode && (
          <label className="general-popup-check">
            <input
              type="checkbox"
              checked={powerCycle}
              onChange={(e) => {
                setPowerCycle(e.target.checked);
                publishFlag(POWER_CYCLE, e.target.checked, 'Power Cycle After Applying');
              }}
            />
            Power Cycle RTU After Applying
          </label>
        )}
        {showDoNotShowAgain && (
          <label className="general-popup-check">
            <input
              type="checkbox"
              checked={doNotShowAgain}
              onChange={(e) => setDoNotShowAgain(e.target.checked)}
            />
            {doNotShowAgainText}
          </label>
        )}
        <footer>
          {secondaryButtonText && !external && (
            <button
              type="button"
              className="popup-button secondary"
              disabled={blocked}
              onClick={closeOrSecondary}
            >
              {secondaryButtonText}
            </button>
          )}
          <button
            type="button"
            className={`popup-button ${mainButtonType}`}
            disabled={blocked || waitingForTime}
            onClick={main}
          >
            {mainButtonText}
          </button>
        </footer>
      </section>
    </div>,
    document.body,
  );
}
