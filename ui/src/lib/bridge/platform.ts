import { SHELL_GLOBAL } from './transport';

// The platform name the shell reports for this window ("linux" here); a page outside
// the shell reads the browser's.
export function shellPlatform(): string {
  const identity = (window as unknown as Record<string, { platform?: string } | undefined>)[SHELL_GLOBAL];
  return identity?.platform ?? navigator.platform ?? '';
}
