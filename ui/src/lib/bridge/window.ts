import { currentWindowLabel, invoke, listen, readPayload } from './index';
import { CLOSE_REQUESTED_EVENT } from './socket-transport';

// Window operations of the shell. The shell checks each call against the grants of
// the calling window's label; the label is the shell's own record, not an argument.

export const currentWindow = {
  minimize: () => invoke<void>('plugin:window|minimize'),
  maximize: () => invoke<void>('plugin:window|maximize'),
  unmaximize: () => invoke<void>('plugin:window|unmaximize'),
  isMaximized: () => invoke<boolean>('plugin:window|is_maximized'),
  /** Closes through the page's unload handlers. */
  close: () => invoke<void>('plugin:window|close'),
  /** Goes at once, past the page's unload handlers. */
  destroy: () => invoke<void>('plugin:window|destroy'),
  startDragging: () => invoke<void>('plugin:window|start_dragging'),
  show: () => invoke<void>('plugin:window|show'),
  setFocus: () => invoke<void>('plugin:window|set_focus'),
};

export interface WindowOptions {
  url: string;
  title?: string;
  width?: number;
  height?: number;
  resizable?: boolean;
  decorations?: boolean;
}

/** Another window by label: the same operations, aimed at that window. */
export function windowByLabel(label: string) {
  const call = <T>(command: string) => invoke<T>(`plugin:window|${command}`, { label });
  return {
    label,
    show: () => call<void>('show'),
    setFocus: () => call<void>('set_focus'),
    close: () => call<void>('close'),
    destroy: () => call<void>('destroy'),
    isMaximized: () => call<boolean>('is_maximized'),
  };
}

export function createWindow(label: string, options: WindowOptions) {
  return invoke<void>('plugin:webview|create_webview_window', { label, ...options });
}

export async function getAllWindows(): Promise<string[]> {
  return invoke<string[]>('plugin:window|get_all_windows');
}

export async function getWindow(label: string) {
  const labels = await getAllWindows();
  return labels.includes(label) ? windowByLabel(label) : null;
}

/** Answers whether the window may close now; may ask its user first. */
export type CloseGuard = () => boolean | Promise<boolean>;

const guards = new Set<CloseGuard>();
let holding: Promise<unknown> | null = null;

/**
 * Holds this window's close while `guard` is registered: a close (the frame's, or the
 * close call) reaches the page instead, every guard is asked in turn, and the window is
 * destroyed once all agree. Once a page has held a close, every later close goes this
 * way (with no guard left it goes at once). Returns the function that removes the guard.
 */
export function holdClose(guard: CloseGuard): () => void {
  guards.add(guard);
  holding ??= listen(CLOSE_REQUESTED_EVENT, async (event) => {
    const target = readPayload<{ label?: unknown }>(event.payload)?.label;
    const own = currentWindowLabel() ?? 'main';
    if (typeof target === 'string' && target !== own) return;
    for (const ask of [...guards]) if (!(await ask())) return;
    await currentWindow.destroy();
  }).catch((error: unknown) => {
    console.error('[Window] Could not hold the close of this window:', error);
    holding = null;
  });
  return () => void guards.delete(guard);
}
