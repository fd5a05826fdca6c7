import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createInvoker, timeoutMessage } from '../src/lib/bridge/invoke';
import { missingTransport } from '../src/lib/bridge/transport';
import { isMissingBridgeError } from '../src/lib/bridge';
import { FakeTransport } from './fake-transport';

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

describe('command calls', () => {
  it.each([
    [15000, 'get_device_connection_states timed out after 15s'],
    [2400, 'get_device_connection_states timed out after 2s'],
    [2600, 'get_device_connection_states timed out after 3s'],
  ])('a timed call of %i ms fails with "%s"', async (ms, text) => {
    const transport = new FakeTransport();
    const { invokeWithTimeout } = createInvoker(() => transport);
    const call = invokeWithTimeout('get_device_connection_states', undefined, ms);
    const outcome = expect(call).rejects.toThrow(text);
    await vi.advanceTimersByTimeAsync(ms);
    await outcome;
    expect(timeoutMessage('get_device_connection_states', ms)).toBe(text);
    expect(transport.calls[0]).toEqual({ command: 'get_device_connection_states', args: {} });
  });

  it('defaults to 60 s, clears its timer when the call settles and passes errors unchanged', async () => {
    const transport = new FakeTransport();
    const { invokeWithTimeout } = createInvoker(() => transport);
    transport.replies.set('reconnect_device', Promise.resolve('done'));
    await expect(invokeWithTimeout('reconnect_device', { deviceId: 'd' })).resolves.toBe('done');
    expect(vi.getTimerCount()).toBe(0);

    const authError = { code: 'invalid_credentials', message: 'bad' };
    transport.replies.set('corvane_auth_login', Promise.reject(authError));
    await expect(invokeWithTimeout('corvane_auth_login', {})).rejects.toBe(authError);
    expect(vi.getTimerCount()).toBe(0);

    transport.replies.delete('reconnect_device');
    const slow = invokeWithTimeout('reconnect_device', {});
    const outcome = expect(slow).rejects.toThrow('reconnect_device timed out after 60s');
    await vi.advanceTimersByTimeAsync(59_999);
    expect(vi.getTimerCount()).toBe(1);
    await vi.advanceTimersByTimeAsync(1);
    await outcome;
  });

  it('fails at once outside the shell with an error the pages recognise', async () => {
    const { invoke } = createInvoker(() => missingTransport());
    const error = await invoke('load_groups').catch((e: unknown) => e);
    expect(isMissingBridgeError(error)).toBe(true);
    expect(isMissingBridgeError(new Error('unrelated'))).toBe(false);
  });
});
