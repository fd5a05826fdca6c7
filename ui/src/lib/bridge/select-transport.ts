import { nativeHandler, nativeTransport, type NativeHost } from './native-transport';
import { showPathChooser } from './path-chooser';
import { bridgeSocketUrl, socketTransport, type PageDialog, type WindowOp } from './socket-transport';
import { missingTransport, type Transport } from './transport';

// The native message handler when the page runs in the shell's web view; the loopback
// WebSocket when the bridge served the page (its address carries the token); otherwise
// every call fails at once.
export function selectTransport(win: Window): Transport {
  const handler = nativeHandler(win as unknown as NativeHost);
  if (handler) return nativeTransport(win as unknown as NativeHost, handler);
  const url = bridgeSocketUrl(win.location);
  if (url)
    return socketTransport(
      url,
      (u) => new WebSocket(u),
      (op) => applyWindowOp(win, op),
      (kind, args) => pageDialog(win, kind, args),
      new URLSearchParams(win.location.search).get('label') ?? 'main',
      (question, submit) => showPathChooser(win.document, question, submit),
    );
  return missingTransport();
}

// In a browser served by the bridge the pages are the windows: a pop-out is a browser
// window of its own, reached with the same token, at the size the native shell gives it
// (without a size the browser would open a tab, hidden behind the main page).
export function applyWindowOp(win: Pick<Window, 'location' | 'open' | 'close'>, op: WindowOp) {
  if (op.op === 'create') {
    const query = new URLSearchParams(op.query);
    query.set('label', op.label);
    query.set('token', new URLSearchParams(win.location.search).get('token') ?? '');
    const page = op.page.replace(/^\/+/, '');
    const features = op.width && op.height ? `popup,width=${op.width},height=${op.height}` : undefined;
    win.open(`/${page}?${query.toString()}`, op.label, features);
  } else {
    win.close();
  }
}

// The shell's question and message dialogs, as the browser shows them.
function pageDialog(win: Window, kind: Parameters<PageDialog>[0], args: Record<string, unknown>) {
  const title = typeof args.title === 'string' && args.title ? `${args.title}\n\n` : '';
  const text = `${title}${typeof args.message === 'string' ? args.message : ''}`;
  if (kind === 'message') {
    win.alert(text);
    return null;
  }
  return win.confirm(text);
}
