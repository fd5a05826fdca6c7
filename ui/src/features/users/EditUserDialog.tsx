import { useEffect, useState } from 'react';
import { OverlayDialog } from '../../components/dialogs/OverlayDialog';
import { corvaneAuth } from '../../lib/auth/corvane-auth';
import type { UnitUser } from '../../lib/auth/unit-user';
import { emitPageEvent } from '../../lib/bridge';
import { type Acting, rightsFor } from '../../lib/users/user-admin';
import { useFormError } from '../sign-in/form-error';
import { text, type Toast, type View } from './edit-user-parts';
import { MainView } from './EditUserMainView';
import { PasswordView } from './EditUserPasswordView';
import { PinView } from './EditUserPinView';
import { CodesView } from './EditUserCodesView';
import { Disable2faView } from './EditUserDisable2faView';

// The edit overlay of one account: names, username and role, and the views for a
// password (own or another user's temporary one), the PIN, recovery codes and 2FA.

export interface EditUserDialogProps {
  ip: string;
  deviceId: string;
  user: UnitUser;
  acting: Acting;
  startupMode: boolean;
  toast: Toast;
  onClose: () => void;
  onSaved: () => void;
  onUserChanged: (user: UnitUser) => void;
}

export function EditUserDialog(props: EditUserDialogProps) {
  const { ip, deviceId, user, acting, startupMode, toast } = props;
  const self = user.username === acting.username;
  const rights = rightsFor(acting, user);
  const [view, setView] = useState<View>('main');
  const [saving, setSaving] = useState(false);
  const [remaining, setRemaining] = useState<number | null>(null);
  const error = useFormError();

  useEffect(() => {
    if (!self || user.role === 1) return;
    corvaneAuth
      .remainingOtrc(ip)
      .then((answer) => {
        const count = (answer as { remaining?: unknown; count?: unknown } | null) ?? {};
        const n = typeof answer === 'number' ? answer : Number(count.remaining ?? count.count);
        setRemaining(Number.isFinite(n) ? n : null);
      })
      .catch(() => setRemaining(null));
  }, [ip, self, user.role]);

  const back = () => {
    error.clear();
    setView('main');
  };
  const resign = () => emitPageEvent('trigger-device-resign', { deviceId, ipAddress: ip });
  const name = `${text(user.firstName)} ${text(user.lastName)}`;

  const titles: Record<View, [string, string]> = {
    main: ['Edit Profile', self ? 'Update your profile information' : `Update ${name}'s profile information`],
    password: self
      ? ['Change Password', 'Change your password. You will need to re-sign in afterward.']
      : ['Reset Password', `Set a temporary password for ${user.username} to sign in with.`],
    pin: [
      'Set / Reset PIN',
      startupMode ? 'Change your PIN' : 'Change your PIN. You will need to re-sign in afterward.',
    ],
    codes: ['Recovery Codes', 'Manage your one-time recovery codes for account access'],
    disable2fa: [
      'Disable 2FA',
      self
        ? 'Enter your password to disable two-factor authentication'
        : `Enter your admin password to disable 2FA for ${user.username}`,
    ],
  };
  const [title, description] = titles[view];
  // Runs one change of the account while the dialog shows it busy; the failure, if any.
  const attempt = async (work: () => Promise<void>): Promise<unknown> => {
    setSaving(true);
    error.clear();
    try {
      await work();
      return null;
    } catch (failure) {
      return failure ?? new Error('failed');
    } finally {
      setSaving(false);
    }
  };
  const shared = { ip, user, self, saving, attempt, error, toast, back };

  return (
    <OverlayDialog
      title={title}
      description={description}
      onBack={view === 'main' ? undefined : back}
      onClose={saving ? undefined : props.onClose}
    >
      {view === 'main' && (
        <MainView
          {...shared}
          acting={acting}
          rights={rights}
          remaining={remaining}
          onView={setView}
          onClose={props.onClose}
          onSaved={props.onSaved}
          resign={resign}
        />
      )}
      {view === 'password' && <PasswordView {...shared} resign={resign} onClose={props.onClose} />}
      {view === 'pin' && (
        <PinView
          {...shared}
          startupMode={startupMode}
          resign={resign}
          onClose={props.onClose}
          onSaved={props.onSaved}
        />
      )}
      {view === 'codes' && <CodesView {...shared} onRemaining={setRemaining} />}
      {view === 'disable2fa' && <Disable2faView {...shared} onUserChanged={props.onUserChanged} />}
    </OverlayDialog>
  );
}
