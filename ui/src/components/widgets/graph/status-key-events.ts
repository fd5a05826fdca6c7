// The page-wide status key and the graphs of the page talk through two window events.

export const PAGE_STATUS_KEY_TRIGGER = 'monitoring-page-status-key';
export const STATUS_KEY_FOCUS_EVENT = 'monitoring-status-key-focus';
export const STATUS_KEY_OPEN_CODE_EVENT = 'monitoring-status-key-open-code';

let requestId = 0;

export function requestStatusKeyFocus(code: string) {
  window.dispatchEvent(new CustomEvent(STATUS_KEY_FOCUS_EVENT, { detail: { code, requestId: ++requestId } }));
}

export function announceStatusKeyCode(code: string | null) {
  window.dispatchEvent(new CustomEvent(STATUS_KEY_OPEN_CODE_EVENT, { detail: code }));
}
