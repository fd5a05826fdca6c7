import { useEffect, useState } from 'react';
import { corvaneAuth } from '../../lib/auth/corvane-auth';
import { useConfirm } from '../../components/dialogs/useConfirm';
import { auditLog } from '../../lib/unit-client/audit-log';
import { withCause } from '../../lib/failure-cause';
import { copyText, recoveryCodesText } from '../../lib/users/user-admin';
import { ErrorLine } from '../sign-in/DialogParts';
import { CopyButton, exportText } from './CredentialsView';
import { failureText, type Shared } from './edit-user-parts';

// The edit overlay's recovery codes view: opening it replaces the codes.

export function CodesView({
  ip,
  user,
  toast,
  back,
  onRemaining,
}: Shared & { onRemaining: (n: number) => void }) {
  const [codes, setCodes] = useState<string[] | null>(null);
  const [failure, setFailure] = useState<string | null>(null);
  const [copiedAll, setCopiedAll] = useState(false);
  const [question, confirm] = useConfirm();
  const generate = () => {
    setCodes(null);
    setFailure(null);
    corvaneAuth
      .generateOtrc(ip)
      .then((answer) => {
        const record = (answer ?? {}) as { codes?: unknown; count?: unknown };
        const list = Array.isArray(record.codes) ? record.codes.map((c) => String(c).toUpperCase()) : [];
        const count = typeof record.count === 'number' ? record.count : list.length;
        setCodes(list);
        onRemaining(count);
        void auditLog.recordUserAction(ip, 'Recovery Codes Generated', user.username);
        toast.success(`${count} recovery codes generated successfully`);
      })
      .catch((e: unknown) => {
        const message = failureText(e, 'Failed to generate recovery codes');
        setFailure(message);
        toast.error(message);
      });
  };
  // Opening the view replaces the codes at once.
  // eslint-disable-next-line react-hooks/exhaustive-deps
  useEffect(generate, []);

  if (failure) return <ErrorLine text={failure} />;
  if (!codes) return <p className="font-14-regular">Generating recovery codes...</p>;
  return (
    <div className="users-codes">
      {question}
      <p className="font-14-medium">Save these codes now!</p>
      <p className="font-12-regular">
        Copy all codes and store them securely. Each code works only once. You won&apos;t be able to see these
        codes again after leaving this page.
      </p>
      <ol className="users-code-list">
        {codes.map((code, i) => (
          <li key={`${i}-${code}`} className="font-14-regular">
            {i + 1}. <code>{code}</code>
            <CopyButton value={code} title="Copy code" failure={toast.error} />
          </li>
        ))}
      </ol>
      <div className="dialog-actions">
        <button
          type="button"
          className="dialog-button"
          onClick={() =>
            copyText(codes.join('\n'))
              .then(() => {
                setCopiedAll(true);
                setTimeout(() => setCopiedAll(false), 2000);
              })
              .catch(() => toast.error('Failed to copy codes'))
          }
        >
          {copiedAll ? 'Copied' : 'Copy All Codes'}
        </button>
        <button
          type="button"
          className="dialog-button"
          onClick={() =>
            exportText('recovery-codes.txt', recoveryCodesText(codes, new Date()))
              .then((saved) => saved && toast.success('Recovery codes exported successfully'))
              .catch((e) => toast.error(withCause('Failed to export codes', e)))
          }
        >
          Export to .TXT File
        </button>
        <button
          type="button"
          className="dialog-button"
          onClick={async () => {
            const sure = await confirm({
              title: 'Generate New Codes',
              text: 'Generate new recovery codes?\n\nThis will invalidate all existing codes. Make sure you have saved any codes you still need.',
              confirmLabel: 'Generate',
            });
            if (sure) generate();
          }}
        >
          Generate New Codes
        </button>
        <button type="button" className="dialog-button primary" onClick={back}>
          Done
        </button>
      </div>
    </div>
  );
}
