import { invoke } from './index';

// Native dialogs and the one file-system call the pages use. A text file can only be
// written to a path the user picked in a save dialog during this run: the back end's
// `write_text_file` checks it, and both shells (the web view and the loopback bridge)
// answer it alike.

export interface FileFilter {
  name: string;
  extensions: string[];
}

export const dialog = {
  message: (message: string, options: { title?: string; kind?: 'info' | 'warning' | 'error' } = {}) =>
    invoke<void>('plugin:dialog|message', { message, ...options }),
  ask: (message: string, options: { title?: string; kind?: 'info' | 'warning' | 'error' } = {}) =>
    invoke<boolean>('plugin:dialog|ask', { message, ...options }),
  confirm: (message: string, options: { title?: string } = {}) =>
    invoke<boolean>('plugin:dialog|confirm', { message, ...options }),
  /** The chosen path (a list of them when several may be chosen), or null when the user cancelled. */
  open: (options: { title?: string; filters?: FileFilter[]; directory?: boolean; multiple?: boolean } = {}) =>
    invoke<string | string[] | null>('plugin:dialog|open', options),
  save: (options: { title?: string; defaultPath?: string; filters?: FileFilter[] } = {}) =>
    invoke<string | null>('plugin:dialog|save', options),
};

/** A `secret` text (credentials, recovery codes) is saved readable by the user alone. */
export function writeTextFile(
  path: string,
  contents: string,
  options: { secret?: boolean } = {},
): Promise<void> {
  return invoke<void>('write_text_file', { path, contents, ...(options.secret ? { secret: true } : {}) });
}
