import { useEffect, useRef, useState } from 'react';
import { useMqttTopicPayloads } from '../../lib/config/useMqttTopicPayloads';
import { useMqttClient } from '../../lib/unit-client/MqttClientProvider';
import { ConfigResultPopup } from './ConfigResultPopup';
import { GeneralPopup } from './GeneralPopup';
import { PressButton } from './PressButton';
import { useConfigCommand } from './useConfigCommand';

// The main menu's footer: apply the pending configuration, undo it, reset to factory
// configuration, or look at the unit's last result. Each command is confirmed first;
// "Apply" is reported done when the unit answers, a restore when the broker took it.

const TAG = '[MenuTemplate]';
const UNAPPLIED = 'sts/i/config/unappliedChanges';
const RESTART = 'cfg/i/gc/restartCorvaneAfterApplying';
const DO_CONFIG = 'cfg/i/gc/doConfig';
const CONFIG_COMMAND = 'ctrl/i/config/command';
const LAST_APPLY_KEY = 'lastConfigApplyTime';
const NOTICE_KEY = 'unappliedChangesWarningMainMenu';
const NOTICE_QUIET_MS = 30_000;
const UNDO_PAYLOAD = JSON.stringify({
  command: 'restore',
  name: 'LastAppliedConfig',
  dontChangeUserSetpoints: true,
});
const RESET_PAYLOAD = JSON.stringify({ command: 'restore', name: 'FactoryConfig' });

type Dialog = 'apply' | 'undo' | 'reset' | 'result' | null;

function recentlyApplied() {
  try {
    const at = Number(localStorage.getItem(LAST_APPLY_KEY));
    return Number.isFinite(at) && Date.now() - at <= NOTICE_QUIET_MS;
  } catch {
    return false;
  }
}

function noticeSilenced() {
  try {
    return sessionStorage.getItem(NOTICE_KEY) === 'true';
  } catch {
    return false;
  }
}

export function MainMenuFooter({ pageTitle }: { pageTitle: string }) {
  const mqtt = useMqttClient();
  const values = useMqttTopicPayloads([UNAPPLIED]);
  const reported = String(values[UNAPPLIED]) === 'true';
  const [cleared, setCleared] = useState(false);
  const unapplied = reported && !cleared;
  const [dialog, setDialog] = useState<Dialog>(null);
  const [notice, setNotice] = useState(false);
  const noticeShown = useRef(false);
  const pendingSend = useRef<((ok: boolean) => void) | null>(null);
  const { run, publishCommand } = useConfigCommand();
  const pointName = `${pageTitle}: Apply Config`;

  // A new report from the unit is taken as it is.
  const report = values[UNAPPLIED];
  useEffect(() => setCleared(false), [report]);

  useEffect(() => {
    if (!unapplied) {
      setNotice(false);
      noticeShown.current = false;
      return;
    }
    if (noticeShown.current || recentlyApplied() || noticeSilenced()) return;
    noticeShown.current = true;
    setNotice(true);
  }, [unapplied]);

  const apply = () => {
    setDialog(null);
    void mqtt.publish(RESTART, true, 1, true, pointName);
    try {
      localStorage.setItem(LAST_APPLY_KEY, String(Date.now()));
    } catch {
      // Without storage the unapplied notice may show again sooner.
    }
    setCleared(true);
    setNotice(false);
    void run(() => publishCommand(DO_CONFIG, true, pointName), {
      success: 'Success',
      publishFailed: 'Failed to apply configuration.',
      logTag: `${TAG} Failed to publish doConfig:`,
    });
  };

  /** Undo and reset are published by their dialog; the unit's result, when it comes, is shown too. */
  const restore = (success: string) => {
    setDialog(null);
    setCleared(true);
    void run(() => new Promise<boolean>((resolve) => (pendingSend.current = resolve)), {
      success,
      publishFailed: 'Failed to send the command.',
      logTag: `${TAG} Failed to publish restore command:`,
      doneOnAcknowledge: true,
    });
  };
  const published = (ok: boolean) => {
    pendingSend.current?.(ok);
    pendingSend.current = null;
  };

  return (
    <>
      <footer className="main-menu-footer">
        <PressButton className="footer-button red" onPress={() => setDialog('reset')}>
          Factory Reset
        </PressButton>
        <PressButton
          className="footer-button"
          dimmed={!unapplied}
          onPress={() => unapplied && setDialog('undo')}
        >
          Undo Changes
        </PressButton>
        <PressButton className="footer-button" onPress={() => setDialog('result')}>
          Last Result
        </PressButton>
        <PressButton
          className="footer-button blue"
          dimmed={!unapplied}
          onPress={() => unapplied && setDialog('apply')}
        >
          Apply Config
        </PressButton>
      </footer>
      <GeneralPopup
        show={dialog === 'apply'}
        title="Apply Configuration"
        body="Applying config will restart the system and may power cycle if board settings have changed. Please wait 20-30 seconds after applying before continuing."
        mainButtonText="Apply"
        onMainButtonClick={apply}
        secondaryButtonText="Cancel"
        onSecondaryButtonClick={() => setDialog(null)}
      />
      <GeneralPopup
        show={dialog === 'undo'}
        title="Undo Configuration"
        body="This will revert your unapplied configuration changes back to their previous values. This action cannot be undone."
        mainButtonText="Undo"
        mainButtonType="red"
        mainButtonTopicPayload={{ topic: CONFIG_COMMAND, payload: UNDO_PAYLOAD }}
        onMainButtonClick={() => restore('Configuration changes undone')}
        onTopicPublished={published}
        secondaryButtonText="Cancel"
        onSecondaryButtonClick={() => setDialog(null)}
      />
      <GeneralPopup
        show={dialog === 'reset'}
        title="Factory Reset"
        body="This will reset your configuration to factory default configuration."
        mainButtonText="Reset"
        mainButtonType="red"
        mainButtonTopicPayload={{ topic: CONFIG_COMMAND, payload: RESET_PAYLOAD }}
        onMainButtonClick={() => restore('Factory reset complete')}
        onTopicPublished={published}
        secondaryButtonText="Cancel"
        onSecondaryButtonClick={() => setDialog(null)}
      />
      <GeneralPopup
        show={notice}
        title="Unapplied Config"
        body="You have unapplied configuration changes; you may undo, apply, or continue to adjust them."
        mainButtonText="Continue"
        onMainButtonClick={() => setNotice(false)}
        showDoNotShowAgain
        doNotShowAgainKey={NOTICE_KEY}
      />
      {dialog === 'result' && <ConfigResultPopup onClose={() => setDialog(null)} />}
    </>
  );
}
