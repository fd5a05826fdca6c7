import { useState } from 'react';
import { dialog, writeTextFile } from '../../lib/bridge/dialog';
import { withCause } from '../../lib/failure-cause';
import { copyText, credentialsText } from '../../lib/users/user-admin';

// A new account's or a reset account's credentials, to copy or save before leaving.

export function CopyButton({
  value,
  title,
  failure,
}: {
  value: string;
  title: string;
  failure: (text: string) => void;
}) {
  const [copied, setCopied] = useState(false);
  return (
    <button
      type="button"
      className="users-copy font-12-medium"
      title={copied ? 'Copied!' : title}
      aria-label={title}
      onClick={() =>
        copyText(value)
          .then(() => {
            setCopied(true);
            setTimeout(() => setCopied(false), 2000);
          })
          .catch(() => failure('Failed to copy code'))
      }
    >
      {copied ? 'Copied!' : 'Copy'}
    </button>
  );
}

/** Saves a secret text (credentials, recovery codes) through the save dialog, to a file
 * the user alone can read; false when the user cancelled. */
export async function exportText(defaultPath: string, contents: string): Promise<boolean> {
  const path = await dialog.save({ defaultPath, filters: [{ name: 'Text File', extensions: ['txt'] }] });
  if (!path) return false;
  await writeTextFile(path, contents, { secret: true });
  return true;
}

export function CredentialsView({
  heading,
  account,
  withUserLine,
  toast,
  actionLabel,
  onAction,
}: {
  heading: string;
  account: { username: string; password: string; firstName?: string; lastName?: string };
  withUserLine: boolean;
  toast: { success: (text: string) => void; error: (text: string) => void };
  actionLabel: string;
  onAction: () => void;
}) {
  const [copiedAll, setCopiedAll] = useState(false);
  const [saving, setSaving] = useState(false);
  const failure = () => toast.error('Failed to copy credentials');
  return (
    <div className="users-credentials">
      <h3 className="font-16-semibold">{heading}</h3>
      <p className="font-14-regular">Save these credentials now and securely share them with the user.</p>
      <div className="users-credential-row font-14-regular">
        <span>Username:</span> <code>{account.username}</code>
        <CopyButton value={account.username} title="Copy username" failure={failure} />
      </div>
      <div className="users-credential-row font-14-regular">
        <span>Password:</span> <code>{account.password}</code>
        <CopyButton value={account.password} title="Copy password" failure={failure} />
      </div>
      <div className="dialog-actions">
        <button
          type="button"
          className="dialog-button"
          onClick={() =>
            copyText(`Username: ${account.username}\nPassword: ${account.password}`)
              .then(() => {
                setCopiedAll(true);
                setTimeout(() => setCopiedAll(false), 2000);
              })
              .catch(failure)
          }
        >
          {copiedAll ? 'Copied' : 'Copy All'}
        </button>
        <button
          type="button"
          className="dialog-button"
          disabled={saving}
          onClick={() => {
            setSaving(true);
            exportText(
              `${account.username}-credentials.txt`,
              credentialsText(account, new Date(), withUserLine),
            )
              .then((saved) => saved && toast.success('Credentials exported successfully'))
              .catch((e) => toast.error(withCause('Failed to export credentials', e)))
              .finally(() => setSaving(false));
          }}
        >
          {saving ? 'Loading...' : 'Export to .TXT File'}
        </button>
        <button type="button" className="dialog-button primary" onClick={onAction}>
          {actionLabel}
        </button>
      </div>
    </div>
  );
}
