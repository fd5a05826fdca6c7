// @vitest-environment jsdom
import { beforeAll, describe, expect, it, vi } from 'vitest';
import './support/jsdom-shims';
import { FakeShell } from './support/native-shell';

// The reconnect of the troubleshooting page: one unit, or every failed unit with the
// back end's summary deciding the status line.

const shell = new FakeShell();
beforeAll(() => shell.install());
const { requestReconnect } = await import('../src/features/home/TroubleshootingPage');

describe('troubleshooting reconnect', () => {
  it.each([
    [{ targeted_devices: 0, started_brokers: 0, failed_to_start_brokers: 0 }, 'No disconnected devices'],
    [
      { targeted_devices: 2, started_brokers: 0, failed_to_start_brokers: 2 },
      'Reconnect could not be started',
    ],
    [{ targeted_devices: 2, started_brokers: 1, failed_to_start_brokers: 1 }, 'Reconnect started'],
  ])('reads the summary %j of all failed units as %s', async (summary, status) => {
    shell.commands = { reconnect_failed_devices: () => JSON.stringify(summary) };
    expect(await requestReconnect(null)).toBe(status);
  });

  it('reconnects the selected unit, and reports a failure with the steps to follow', async () => {
    shell.calls = [];
    shell.commands = { reconnect_device: () => null };
    expect(await requestReconnect('d1')).toBe('Reconnect request sent');
    expect(shell.called('reconnect_device').map((c) => c.args)).toEqual([{ deviceId: 'd1' }]);
    vi.spyOn(console, 'error').mockImplementation(() => {});
    shell.commands = {};
    expect(await requestReconnect('d1')).toBe('Reconnect failed — see troubleshooting steps below');
  });
});
