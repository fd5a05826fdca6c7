import { useCallback, useEffect, useState, type MouseEvent } from 'react';
import { currentWindow } from '../../lib/bridge/window';

// The frameless window's own title bar: a drag region with the window controls. Outside
// the shell the controls do nothing.
const ignore = () => {};

export function TitleBar({ title }: { title: string }) {
  const [maximized, setMaximized] = useState(false);

  const refresh = useCallback(() => {
    currentWindow.isMaximized().then(setMaximized, ignore);
  }, []);
  useEffect(() => {
    refresh();
    window.addEventListener('resize', refresh);
    return () => window.removeEventListener('resize', refresh);
  }, [refresh]);

  const onDrag = (event: MouseEvent) => {
    if (event.button !== 0 || (event.target as HTMLElement).closest('button')) return;
    if (event.detail === 2) {
      (maximized ? currentWindow.unmaximize() : currentWindow.maximize()).then(refresh, ignore);
      return;
    }
    currentWindow.startDragging().catch(ignore);
  };

  return (
    <header className="app-header" onMouseDown={onDrag}>
      <span className="app-title font-14-semibold">{title}</span>
      <span className="app-header-spacer" />
      <button
        className="window-control"
        aria-label="Minimize"
        onClick={() => currentWindow.minimize().catch(ignore)}
      >
        <svg width="10" height="10" viewBox="0 0 10 10" aria-hidden="true">
          <path d="M0 5h10" stroke="currentColor" />
        </svg>
      </button>
      <button
        className="window-control"
        aria-label={maximized ? 'Restore' : 'Maximize'}
        onClick={() =>
          (maximized ? currentWindow.unmaximize() : currentWindow.maximize()).then(refresh, ignore)
        }
      >
        <svg width="10" height="10" viewBox="0 0 10 10" aria-hidden="true">
          <rect x="0.5" y="0.5" width="9" height="9" fill="none" stroke="currentColor" />
        </svg>
      </button>
      <button
        className="window-control close"
        aria-label="Close"
        onClick={() => currentWindow.close().catch(ignore)}
      >
        <svg width="10" height="10" viewBox="0 0 10 10" aria-hidden="true">
          <path d="M0 0l10 10M10 0L0 10" stroke="currentColor" />
        </svg>
      </button>
    </header>
  );
}
