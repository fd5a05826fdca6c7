import { afterEach, describe, expect, it, vi } from 'vitest';
import { createEventLayer, readPayload, UNLOADED_ERROR } from '../src/lib/bridge/events';
import { FakeTransport } from './fake-transport';

function pageHide(page: EventTarget, persisted: boolean) {
  const event = new Event('pagehide') as Event & { persisted: boolean };
  Object.defineProperty(event, 'persisted', { value: persisted });
  page.dispatchEvent(event);
}

afterEach(() => vi.restoreAllMocks());

describe('event layer', () => {
  it('shares one native listener per name and keeps it after every subscriber left', async () => {
    const transport = new FakeTransport();
    const layer = createEventLayer(() => transport);
    const a = vi.fn();
    const b = vi.fn();
    const offA = await layer.listen('device_data_batch', a);
    const offB = await layer.listen('device_data_batch', b);
    expect(transport.registrations).toHaveLength(1);

    transport.send('device_data_batch', '{"n":1}');
    expect(a).toHaveBeenCalledWith({ event: 'device_data_batch', payload: '{"n":1}' });
    expect(b).toHaveBeenCalledTimes(1);

    offA();
    offB();
    expect(transport.released).toEqual([]);
    const c = vi.fn();
    await layer.listen('device_data_batch', c);
    transport.send('device_data_batch', {});
    expect(transport.registrations).toHaveLength(1);
    expect(c).toHaveBeenCalledTimes(1);
    expect(a).toHaveBeenCalledTimes(1);
  });

  it('counts one handler given twice as two subscriptions', async () => {
    const transport = new FakeTransport();
    const layer = createEventLayer(() => transport);
    const handler = vi.fn();
    const off = await layer.listen('e', handler);
    await layer.listen('e', handler);
    transport.send('e', 1);
    expect(handler).toHaveBeenCalledTimes(2);
    off();
    transport.send('e', 2);
    expect(handler).toHaveBeenCalledTimes(3);
  });

  it('skips a handler removed during dispatch and does not call one added meanwhile', async () => {
    const transport = new FakeTransport();
    const layer = createEventLayer(() => transport);
    const second = vi.fn();
    const late = vi.fn();
    let offSecond = () => {};
    await layer.listen('e', () => {
      offSecond();
      void layer.listen('e', late);
    });
    offSecond = await layer.listen('e', second);
    transport.send('e', null);
    expect(second).not.toHaveBeenCalled();
    expect(late).not.toHaveBeenCalled();
  });

  it('logs a failing or rejecting handler and still runs the others', async () => {
    const errors = vi.spyOn(console, 'error').mockImplementation(() => {});
    const transport = new FakeTransport();
    const layer = createEventLayer(() => transport);
    const after = vi.fn();
    await layer.listen('e', () => {
      throw new Error('boom');
    });
    await layer.listen('e', () => Promise.reject(new Error('later')));
    await layer.listen('e', after);
    transport.send('e', null);
    await Promise.resolve();
    await Promise.resolve();
    expect(after).toHaveBeenCalledTimes(1);
    expect(errors.mock.calls.map((c) => c[0])).toEqual([
      '[ShellEvents] Handler failed for e:',
      '[ShellEvents] Handler failed for e:',
    ]);
  });

  it('lets subscribers that join a pending registration share its events and its failure', async () => {
    const transport = new FakeTransport();
    transport.autoRegister = false;
    const layer = createEventLayer(() => transport);
    const first = layer.listen('e', vi.fn());
    const second = layer.listen('e', vi.fn());
    await Promise.resolve();
    expect(transport.registrations).toHaveLength(1);
    transport.registrations[0].settle(false, 'no listener');
    await expect(first).rejects.toBe('no listener');
    await expect(second).rejects.toBe('no listener');

    // The entry is gone: the name can be tried again.
    transport.autoRegister = true;
    const handler = vi.fn();
    await layer.listen('e', handler);
    expect(transport.registrations).toHaveLength(2);
    transport.registrations[1].handler({ event: 'e', payload: 1 });
    expect(handler).toHaveBeenCalledTimes(1);
  });

  it('releases every native listener once on a non-cached page hide and refuses later listens', async () => {
    const page = new EventTarget();
    const transport = new FakeTransport();
    const layer = createEventLayer(() => transport, page);
    await layer.listen('a', vi.fn());
    await layer.listen('a', vi.fn());
    await layer.listen('b', vi.fn());

    pageHide(page, true);
    expect(layer.disposed).toBe(false);

    pageHide(page, false);
    pageHide(page, false);
    await new Promise((r) => setTimeout(r, 0));
    expect(transport.released.sort()).toEqual(['a', 'b']);
    await expect(layer.listen('a', vi.fn())).rejects.toThrow(UNLOADED_ERROR);
  });

  it('fails a listen whose registration finished after the page was hidden', async () => {
    const page = new EventTarget();
    const transport = new FakeTransport();
    transport.autoRegister = false;
    const layer = createEventLayer(() => transport, page);
    const pending = layer.listen('e', vi.fn());
    await Promise.resolve();
    pageHide(page, false);
    transport.registrations[0].settle(true);
    await expect(pending).rejects.toThrow(UNLOADED_ERROR);
    await new Promise((r) => setTimeout(r, 0));
    expect(transport.released).toEqual(['e']);
  });

  it('reads payloads given as JSON text or as values', () => {
    expect(readPayload('{"a":1}')).toEqual({ a: 1 });
    expect(readPayload({ a: 1 })).toEqual({ a: 1 });
  });
});
