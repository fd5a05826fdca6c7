import { describe, expect, it } from 'vitest';
import { applyWindowOp } from '../src/lib/bridge/select-transport';
import { bridgeSocketUrl, socketTransport, type SocketLike } from '../src/lib/bridge/socket-transport';

class FakeSocket implements SocketLike {
  readyState = 0;
  sent: string[] = [];
  private handlers = new Map<string, ((e: { data: unknown }) => void)[]>();
  send(data: string) {
    this.sent.push(data);
  }
  addEventListener(type: string, listener: (e: { data: unknown }) => void) {
    this.handlers.set(type, [...(this.handlers.get(type) ?? []), listener]);
  }
  fire(type: string, data?: unknown) {
    if (type === 'open') this.readyState = 1;
    for (const h of this.handlers.get(type) ?? []) h({ data });
  }
}

describe('loopback socket transport', () => {
  it('is chosen only for pages the bridge served with a token', () => {
    expect(bridgeSocketUrl({ protocol: 'http:', host: '127.0.0.1:4000', search: '?token=ab12' })).toBe(
      'ws://127.0.0.1:4000/ipc?label=main&token=ab12',
    );
    expect(
      bridgeSocketUrl({
        protocol: 'http:',
        host: '127.0.0.1:4000',
        search: '?label=kq-widget-popup-graph-1&token=t',
      }),
    ).toBe('ws://127.0.0.1:4000/ipc?label=kq-widget-popup-graph-1&token=t');
    expect(bridgeSocketUrl({ protocol: 'http:', host: '127.0.0.1:4000', search: '' })).toBeNull();
    expect(bridgeSocketUrl({ protocol: 'corvane:', host: 'app', search: '?token=x' })).toBeNull();
  });

  it('queues calls until open, matches replies by id and delivers events to listeners', async () => {
    const socket = new FakeSocket();
    const transport = socketTransport('ws://x/ipc', () => socket);
    const first = transport.invoke('load_groups', {});
    const second = transport.invoke('corvane_auth_login', { user: 'u' });
    expect(socket.sent).toEqual([]);
    socket.fire('open');
    const [a, b] = socket.sent.map((s) => JSON.parse(s));
    expect(a).toEqual({ id: a.id, cmd: 'load_groups', args: {} });
    socket.fire('message', JSON.stringify({ id: b.id, ok: false, error: { code: 'c', message: 'm' } }));
    socket.fire('message', JSON.stringify({ id: a.id, ok: true, value: [1] }));
    await expect(first).resolves.toEqual([1]);
    await expect(second).rejects.toEqual({ code: 'c', message: 'm' });

    const seen: unknown[] = [];
    const off = await transport.listen('device_disconnected', (e) => seen.push(e.payload));
    socket.fire('message', JSON.stringify({ event: 'device_disconnected', payload: '{"id":1}' }));
    socket.fire('message', JSON.stringify({ event: 'other', payload: 1 }));
    await off();
    socket.fire('message', JSON.stringify({ event: 'device_disconnected', payload: 2 }));
    expect(seen).toEqual(['{"id":1}']);
  });

  it.each([
    ['save', { title: 'Save export', defaultPath: 'a.json' }],
    ['open', { title: 'Select CSV', filters: [{ name: 'CSV Files', extensions: ['csv'] }] }],
  ])('asks the bridge itself for a %s dialog and reads the chosen path', async (kind, options) => {
    const socket = new FakeSocket();
    const transport = socketTransport('ws://x/ipc', () => socket);
    socket.fire('open');
    const chosen = transport.invoke(`plugin:dialog|${kind}`, options);
    const [sent] = socket.sent.map((s) => JSON.parse(s));
    expect(sent).toEqual({ id: sent.id, dialog: kind, options });
    socket.fire('message', JSON.stringify({ id: sent.id, ok: true, value: '/tmp/a.json' }));
    await expect(chosen).resolves.toBe('/tmp/a.json');
  });

  it('fails pending and later calls once the socket closes', async () => {
    const socket = new FakeSocket();
    const transport = socketTransport('ws://x/ipc', () => socket);
    socket.fire('open');
    const pending = transport.invoke('a', {});
    socket.fire('close');
    await expect(pending).rejects.toBe('bridge connection closed');
    await expect(transport.invoke('b', {})).rejects.toBe('bridge connection closed');
  });
});

describe('window operations from the bridge', () => {
  it('are handed to the page instead of being read as replies', () => {
    const socket = new FakeSocket();
    const ops: unknown[] = [];
    socketTransport(
      'ws://x/ipc',
      () => socket,
      (op) => ops.push(op),
    );
    socket.fire('open');
    socket.fire(
      'message',
      JSON.stringify({ window: { op: 'create', label: 'l', page: 'popup.html', query: 'a=1' } }),
    );
    socket.fire('message', JSON.stringify({ window: { op: 'close' } }));
    expect(ops).toEqual([{ op: 'create', label: 'l', page: 'popup.html', query: 'a=1' }, { op: 'close' }]);
  });

  it('open a pop-out as a window of the size asked for, with the label and the token', () => {
    const opened: unknown[][] = [];
    const win = {
      location: { search: '?token=t1' } as Location,
      open: (...args: unknown[]) => (opened.push(args), null),
      close: () => {},
    };
    const op = {
      op: 'create',
      label: 'kq-widget-popup-graph-g1',
      page: '/popup.html',
      query: 'type=graph',
    } as const;
    applyWindowOp(win, { ...op, width: 900, height: 700 });
    applyWindowOp(win, op);
    const url = '/popup.html?type=graph&label=kq-widget-popup-graph-g1&token=t1';
    expect(opened).toEqual([
      [url, 'kq-widget-popup-graph-g1', 'popup,width=900,height=700'],
      [url, 'kq-widget-popup-graph-g1', undefined],
    ]);
  });

  it('hands a close to the page while it listens for one, and answers questions with the page dialogs', async () => {
    const socket = new FakeSocket();
    const ops: unknown[] = [];
    const asked: unknown[] = [];
    const transport = socketTransport(
      'ws://x/ipc',
      () => socket,
      (op) => ops.push(op),
      (kind, args) => (asked.push([kind, args]), kind === 'ask'),
      'main',
    );
    socket.fire('open');
    socket.fire('message', JSON.stringify({ window: { op: 'close' } }));
    expect(ops).toEqual([{ op: 'close' }]);
    const requests: unknown[] = [];
    const off = await transport.listen('window:close-requested', (e) => requests.push(e.payload));
    socket.fire('message', JSON.stringify({ window: { op: 'close' } }));
    socket.fire('message', JSON.stringify({ window: { op: 'destroy' } }));
    expect(requests).toEqual([{ label: 'main' }]);
    expect(ops).toEqual([{ op: 'close' }, { op: 'destroy' }]);
    await off();

    await expect(transport.invoke('plugin:dialog|ask', { message: 'Close?', title: 'T' })).resolves.toBe(
      true,
    );
    await expect(transport.invoke('plugin:dialog|message', { message: 'Done' })).resolves.toBe(false);
    expect(asked).toEqual([
      ['ask', { message: 'Close?', title: 'T' }],
      ['message', { message: 'Done' }],
    ]);
    expect(socket.sent).toEqual([]);
  });
});
