import { useEffect, useRef, useState } from 'react';
import { pathCrumbs, type NavStack } from '../../lib/config/navigation';
import { Shield } from './Shield';

// The overlay of the navigation path: one button per page of the stack (each page once),
// and a copy of the path as text.

const COPIED_MS = 2000;
const CLOSE_SHIELD_MS = 1000;

export function NavigationPath({
  stack,
  onJump,
  onClose,
}: {
  stack: NavStack;
  onJump: (page: string, index: number) => void;
  onClose: () => void;
}) {
  const crumbs = pathCrumbs(stack);
  const [copied, setCopied] = useState(false);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  useEffect(() => () => void (timer.current && clearTimeout(timer.current)), []);

  const copy = async () => {
    try {
      await navigator.clipboard.writeText(crumbs.map((c) => c.text).join(' > '));
      setCopied(true);
      timer.current = setTimeout(() => setCopied(false), COPIED_MS);
    } catch (error) {
      console.error('Failed to copy path to clipboard:', error);
    }
  };

  return (
    <div className="config-overlay" onClick={(e) => e.target === e.currentTarget && onClose()}>
      <section className="config-path" role="dialog" aria-label="Navigation Path">
        <header>
          <h3 className="font-16-semibold">Navigation Path</h3>
          <button type="button" aria-label="Close navigation path" onClick={onClose}>
            ×
          </button>
        </header>
        {crumbs.length === 0 ? (
          <p className="font-14-regular">No navigation path available.</p>
        ) : (
          <ol className="config-crumbs">
            {crumbs.map((crumb, i) => (
              <li key={crumb.page}>
                {i > 0 && <span aria-hidden="true">›</span>}
                <button type="button" onClick={() => onJump(crumb.page, crumb.index)}>
                  {crumb.text}
                </button>
              </li>
            ))}
          </ol>
        )}
        <button
          type="button"
          className="config-copy"
          disabled={crumbs.length === 0}
          onClick={() => void copy()}
        >
          {copied ? 'Copied' : 'Copy Path'}
        </button>
      </section>
    </div>
  );
}

/** What stays of the overlay once it closed: a shield against the closing press. */
export const CloseShield = ({ trigger }: { trigger: number }) =>
  trigger > 0 ? <Shield trigger={trigger} ms={CLOSE_SHIELD_MS} zIndex={4000} /> : null;
