import { nativeHandler, nativeTransport, type NativeHost } from './native-transport';
import { bridgeSocketUrl, socketTransport } from './socket-transport';
import { missingTransport, type Transport } from './transport';

// The native message handler when the page runs in the shell's web view; the loopback
// WebSocket when the bridge served the page (its address carries the token); otherwise
// every call fails at once.
export function selectTransport(win: Window): Transport {
  const handler = nativeHandler(win as unknown as NativeHost);
  if (handler) return nativeTransport(win as unknown as NativeHost, handler);
  const url = bridgeSocketUrl(win.location);
  if (url) return socketTransport(url, (u) => new WebSocket(u));
  return missingTransport();
}
