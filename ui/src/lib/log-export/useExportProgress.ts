import { useEffect } from 'react';
import { listen, readPayload } from '../bridge';
import type { ExportProgress } from './export-days';

// The progress events of a running export, read into the shown progress record.

export const PROGRESS_EVENT = 'trend-server-export-progress';

/** Progress events while `active`, replacing the shown record. */
export function useExportProgress(active: boolean, setProgress: (p: ExportProgress) => void) {
  useEffect(() => {
    if (!active) return;
    let off: (() => void) | null = null;
    let gone = false;
    void listen(PROGRESS_EVENT, (event) => {
      const p = readPayload(event.payload) as Partial<ExportProgress> | null;
      if (p && typeof p.stage === 'string')
        setProgress({
          stage: p.stage,
          completed: Number(p.completed) || 0,
          total: Number(p.total) || 0,
          percent: Number(p.percent) || 0,
        });
    }).then((u) => (gone ? void u() : (off = u)));
    return () => {
      gone = true;
      off?.();
    };
  }, [active, setProgress]);
}
