import { invoke } from './index';

// Window operations of the shell. The shell checks each call against the grants of
// the calling window's label; the label is the shell's own record, not an argument.

export const currentWindow = {
  minimize: () => invoke<void>('plugin:window|minimize'),
  maximize: () => invoke<void>('plugin:window|maximize'),
  unmaximize: () => invoke<void>('plugin:window|unmaximize'),
  isMaximized: () => invoke<boolean>('plugin:window|is_maximized'),
  /** Closes through the page's unload handlers. */
  close: () => invoke<void>('plugin:window|close'),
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
