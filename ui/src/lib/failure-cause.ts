import { failureText } from './unit-client/payload';

// A failure as the page says it: its own text, then the back end's cause. "Try again"
// stays only where trying again can help: not when the cause is one a retry cannot mend
// (no permission, a path that is not there, a unit without the feature, another
// package passphrase).

const TRY_AGAIN = / ?Try again\.$/;
const PERMANENT = [
  /permission denied/i,
  /operation not permitted/i,
  /read-only file system/i,
  /no such (file|folder|directory)/i,
  /is a (folder|directory)/i,
  /not a directory/i,
  /invalid path/i,
  /not chosen in a save dialog/i,
  /not available on this unit/i,
  /HTTP 40[0345]\b/,
  /passphrase/i,
  /unsupported/i,
];

/** Whether retrying cannot mend `cause`. */
export const isPermanentCause = (cause: string) => PERMANENT.some((p) => p.test(cause));

/** The page's `text` with the back end's cause of `error` after it. */
export function withCause(text: string, error: unknown): string {
  const cause = error == null ? '' : failureText(error).trim();
  // An answer without a readable message adds nothing.
  if (!cause || cause === text || cause.startsWith('[object ')) return text;
  const kept = isPermanentCause(cause) ? text.replace(TRY_AGAIN, '') : text;
  return /[.!?]$/.test(kept) ? `${kept} ${cause}` : `${kept}: ${cause}`;
}
