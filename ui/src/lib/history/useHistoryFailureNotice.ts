import { useEffect, useRef } from 'react';
import { useToastContext } from '../../lib/toasts/toast-context';
import type { HistoryKind } from './history-calls';
import { historyFailureText } from './history-messages';
import type { HistoryFailure } from './useHistoricalData';

/** One error toast for every new failure the history hook records. */
export function useHistoryFailureNotice(failure: HistoryFailure | null, kind: HistoryKind) {
  const { showError } = useToastContext();
  const told = useRef<string | null>(null);
  useEffect(() => {
    if (!failure || told.current === failure.id) return;
    told.current = failure.id;
    showError(historyFailureText(kind, failure.retained));
  }, [failure, kind, showError]);
}
