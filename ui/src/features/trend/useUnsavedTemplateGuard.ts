import { useEffect, useRef } from 'react';
import type { NavigationValue } from '../../hooks/navigation';
import { dialog } from '../../lib/bridge/dialog';
import { holdClose } from '../../lib/bridge/window';
import { isTextField } from '../../utils/text-field';

// The Trend Logs page's keys (Ctrl/Cmd+R resets the zoom, Ctrl/Cmd+S saves, before other
// handlers) and its questions before unsaved template changes are left behind: on
// navigation, on unload, and when the main window closes (with the shell's question).

const UNSAVED_LEAVE = 'You have unsaved template changes. Are you sure you want to leave without saving?';
const UNSAVED_CLOSE = 'You have unsaved template changes. Are you sure you want to close without saving?';

export function useUnsavedTemplateGuard({
  hasChanges,
  save,
  resetZoom,
  registerBeforeNavigate,
}: {
  hasChanges: boolean;
  save: () => void;
  resetZoom: () => void;
  registerBeforeNavigate: NavigationValue['registerBeforeNavigate'];
}) {
  const keys = useRef({ save: () => {}, changed: false, resetZoom: () => {} });
  keys.current = { save, changed: hasChanges, resetZoom };
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (!(e.ctrlKey || e.metaKey) || isTextField(e.target)) return;
      const key = e.key.toLowerCase();
      if (key === 'r') {
        e.preventDefault();
        e.stopPropagation();
        keys.current.resetZoom();
      } else if (key === 's') {
        e.preventDefault();
        e.stopPropagation();
        if (keys.current.changed) keys.current.save();
      }
    };
    window.addEventListener('keydown', onKey, true);
    return () => window.removeEventListener('keydown', onKey, true);
  }, []);

  // Leaving with unsaved changes.
  useEffect(() => {
    const remove = registerBeforeNavigate(() => !keys.current.changed || window.confirm(UNSAVED_LEAVE));
    const onUnload = (e: BeforeUnloadEvent) => {
      if (!keys.current.changed) return;
      e.preventDefault();
      e.returnValue = '';
    };
    window.addEventListener('beforeunload', onUnload);
    return () => {
      remove();
      window.removeEventListener('beforeunload', onUnload);
    };
  }, [registerBeforeNavigate]);

  // Closing the main window with unsaved changes asks first.
  useEffect(() => {
    if (!hasChanges) return;
    return holdClose(() =>
      dialog.ask(UNSAVED_CLOSE, { title: 'Unsaved Changes', kind: 'warning' }).catch((error: unknown) => {
        console.error('[HistoricalDataPage] The close question failed:', error);
        return window.confirm(UNSAVED_CLOSE);
      }),
    );
  }, [hasChanges]);
}
