import { useEffect, useState } from 'react';
import { OverlayDialog } from '../../components/dialogs/OverlayDialog';
import { PasscodeInput } from '../../components/fields/PasscodeInput';
import { onPageEvent } from '../../lib/bridge';
import { BusyLine, DialogButtons } from './DialogParts';
import type { PendingTwoFactor } from '../../lib/groups/useGroups';

// Asks for the six-digit code of a pending two-factor challenge. A wrong code comes
// back as "2fa-verify-error" and the dialog stays for another try; a new challenge
// starts it afresh.

const TAG = '[TwoFactorModal]';
const FALLBACK = 'Verification failed. Please try again.';

export function TwoFactorModal({
  challenge,
  onSubmit,
  onCancel,
}: {
  challenge: PendingTwoFactor;
  onSubmit: (code: string) => void;
  onCancel: () => void;
}) {
  const [code, setCode] = useState('');
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);

  useEffect(() => {
    setCode('');
    setBusy(false);
    setError(null);
    console.info(`${TAG} New 2FA challenge received for`, challenge.username);
  }, [challenge.challengeToken, challenge.username]);

  useEffect(
    () =>
      onPageEvent('2fa-verify-error', (detail) => {
        const text = typeof detail?.error === 'string' && detail.error ? detail.error : FALLBACK;
        console.info(`${TAG} Verification failed:`, text);
        setError(text);
        setBusy(false);
      }),
    [],
  );

  const complete = /^\d{6}$/.test(code);
  const verify = () => {
    if (!complete || busy) return;
    setBusy(true);
    setError(null);
    onSubmit(code);
  };
  const cancel = busy ? undefined : onCancel;

  return (
    <OverlayDialog
      title="Two-Factor Verification"
      description={
        <>
          Enter the 6-digit code for <strong>{challenge.username}</strong>
        </>
      }
      onClose={cancel}
    >
      <form
        className="dialog-form"
        onSubmit={(event) => {
          event.preventDefault();
          verify();
        }}
      >
        <PasscodeInput
          value={code}
          autoFocus
          disabled={busy}
          onEnter={verify}
          onChange={(next) => {
            setCode(next);
            setError(null);
          }}
        />
        {error && (
          <p className="dialog-error font-14-regular" role="alert">
            {error}
          </p>
        )}
        {busy && <BusyLine text="Verifying..." />}
        <DialogButtons busy={busy} blocked={!complete} submitLabel="Verify" onCancel={cancel} />
      </form>
    </OverlayDialog>
  );
}
