import { currentWindow } from '../../lib/bridge/window';
import { nativeHandler, type NativeHost } from '../../lib/bridge/native-transport';

// Window operations act on the shell's window. In a browser (the loopback bridge or no
// bridge at all) the page is not a shell window, so the controls do nothing there; the
// maximised state is still asked for, and reads as not maximised when nobody answers.

export const isShellWindow = () =>
  typeof window !== 'undefined' && !!nativeHandler(window as unknown as NativeHost);

function guarded<T>(operation: () => Promise<T>, message: string, fallback: T): Promise<T> {
  if (!isShellWindow()) return Promise.resolve(fallback);
  return operation().catch((error: unknown) => {
    console.error(message, error);
    return fallback;
  });
}

export const windowControls = {
  minimize: () => guarded(currentWindow.minimize, 'Error minimizing window:', undefined),
  toggleMaximize: async () =>
    guarded(
      async () =>
        (await currentWindow.isMaximized()) ? currentWindow.unmaximize() : currentWindow.maximize(),
      'Error toggling maximize state:',
      undefined,
    ),
  close: () => guarded(currentWindow.close, 'Error closing window:', undefined),
  isMaximized: () =>
    isShellWindow()
      ? guarded(currentWindow.isMaximized, 'Error checking window state:', false)
      : currentWindow.isMaximized().then(
          (value) => value === true,
          () => false,
        ),
  startDragging: () => guarded(currentWindow.startDragging, 'Failed to start dragging:', undefined),
};
