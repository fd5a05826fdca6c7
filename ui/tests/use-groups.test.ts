// @vitest-environment jsdom
import { afterEach, beforeAll, describe, expect, it, vi } from 'vitest';
import { FakeShell } from './support/native-shell';
import { act, h, render } from './support/render';

const shell = new FakeShell();
beforeAll(() => shell.install());

const { useGroups } = await import('../src/lib/groups/useGroups');
const { DeviceTopicCacheProvider } = await import('../src/lib/live/DeviceTopicCacheProvider');
const { UserPreferencesProvider } = await import('../src/lib/preferences/UserPreferencesProvider');

type Groups = ReturnType<typeof useGroups>;
let groups: Groups;
function Grab() {
  groups = useGroups();
  return null;
}
const mount = () => render(h(UserPreferencesProvider, null, h(DeviceTopicCacheProvider, null, h(Grab))));
const settle = () => act(async () => void (await new Promise((r) => setTimeout(r, 0))));

const NEW_DEVICE = { id: 'n1', name: 'New', ip_address: '10.0.0.9', username: 'op', password: 'pw' };

afterEach(() => {
  vi.restoreAllMocks();
  document.body.replaceChildren();
});

describe('groups data', () => {
  it('adds a unit through the agent with a two-factor code, waits for it and gathers its metadata', async () => {
    vi.spyOn(console, 'info').mockImplementation(() => {});
    const verifyErrors: string[] = [];
    window.addEventListener('2fa-verify-error', (e) => verifyErrors.push((e as CustomEvent).detail.error));
    shell.commands = {
      get_groups: () => JSON.stringify({ groups: [{ id: 'g1', name: 'G', devices: [] }] }),
      corvane_auth_available: () => true,
      corvane_auth_sign_in: () => ({ status: '2fa_required', challengeToken: 'ch' }),
      corvane_auth_verify_2fa: ({ code }) => {
        if (code !== '123456') throw { code: 'UNAUTHORIZED', message: 'Wrong code' };
        return { status: 'ok' };
      },
      add_device_with_corvane_session: () => NEW_DEVICE,
      connect_device_command: () => {
        setTimeout(
          () => shell.emit('device_connected', JSON.stringify({ id: 'n1', connected: true, seq: 1 })),
          5,
        );
        return null;
      },
      refresh_device_metadata: () => null,
      subscribe_device_topics: () => null,
      get_topic_values: () => [
        ['Corvane/version/app', '1.3.2'],
        ['Corvane/version/app/appID', 'rtu'],
        ['ui/login', '{"OP": {"role": 3}}'],
        ['ui/deviceNickname', ' Roof '],
      ],
    };
    const view = mount();
    await settle();
    expect(groups.loading).toBe(false);

    let added: Promise<unknown> = Promise.resolve();
    act(
      () =>
        void (added = groups.addDeviceToGroup('g1', {
          name: ' New ',
          ip_address: ' 10.0.0.9 ',
          username: 'op',
          password: 'pw',
        })),
    );
    await settle();
    expect(groups.pendingTwoFactor).toEqual({ ip: '10.0.0.9', challengeToken: 'ch', username: 'op' });
    act(() => groups.submitTwoFactor('000000'));
    await settle();
    expect(verifyErrors).toEqual(['Wrong code']);
    act(() => groups.submitTwoFactor('123456'));
    await act(async () => void (await added));
    expect(await added).toEqual(NEW_DEVICE);
    expect(groups.pendingTwoFactor).toBeNull();
    expect(groups.groups[0].devices.map((d) => d.id)).toEqual(['n1']);
    expect(shell.called('add_device_with_corvane_session')[0].args).toEqual({
      payload: { group_id: 'g1', name: 'New', ip_address: '10.0.0.9', username: 'op', password: 'pw' },
    });
    await vi.waitFor(() => expect(sessionStorage.getItem('device:n1:userRole')).toBe('3'));
    expect(sessionStorage.getItem('device:n1:version')).toBe('1.3.2');
    expect(localStorage.getItem('device:n1:nickname')).toBe('Roof');
    expect(shell.called('subscribe_device_topics')[0].args).toMatchObject({
      deviceId: 'n1',
      owner: 'postAdd',
    });
    view.unmount();
  });

  it('fails an add cancelled at the code prompt and refuses bad input', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    shell.commands = {
      get_groups: () => JSON.stringify({ groups: [{ id: 'g1', name: 'G', devices: [] }] }),
      corvane_auth_available: () => true,
      corvane_auth_sign_in: () => ({ status: '2fa_required', challengeToken: 'ch' }),
    };
    const view = mount();
    await settle();
    let added: Promise<unknown> = Promise.resolve();
    act(
      () =>
        void (added = groups.addDeviceToGroup('g1', {
          name: 'x',
          ip_address: '10.0.0.8',
          username: 'op',
          password: 'pw',
        })),
    );
    await settle();
    act(() => groups.cancelTwoFactor());
    await act(async () => void (await added));
    expect(await added).toBeNull();
    expect(groups.error).toBe('2FA verification cancelled by user');

    for (const [fields, message] of [
      [{ name: '', ip_address: ' ', username: 'u', password: 'p' }, 'IP address is required'],
      [{ name: '', ip_address: '1.2.3.4', username: ' ', password: 'p' }, 'Username is required'],
      [{ name: '', ip_address: '1.2.3.4', username: 'u', password: '' }, 'Password is required'],
    ] as const) {
      await act(async () => void (await groups.addDeviceToGroup('g1', fields)));
      expect(groups.getLastError()).toBe(message);
    }
    await act(
      async () =>
        void (await groups.updateDevice('g1', 'd', {
          name: '',
          ip_address: '192.168.1.256',
          username: 'u',
          password: 'p',
        })),
    );
    expect(groups.getLastError()).toBe('Please enter a valid IP address (e.g., 192.168.1.100)');
    view.unmount();
  });

  it('refuses a rename below admin and undoes a failed delete', async () => {
    shell.commands = {
      get_groups: () => JSON.stringify({ groups: [{ id: 'g1', name: 'G', devices: [NEW_DEVICE] }] }),
      delete_device: () => {
        throw 'Device not found';
      },
    };
    const view = mount();
    await settle();
    sessionStorage.setItem('device:n1:userRole', '3');
    await act(async () => void (await groups.renameDevice('g1', 'n1', 'Roof')));
    expect(groups.getLastError()).toBe('You do not have permission to rename this device');
    await act(async () => void (await groups.deleteDevice('g1', 'n1')));
    expect(groups.getLastError()).toBe('Device not found');
    expect(groups.groups[0].devices).toHaveLength(1);
    view.unmount();
  });

  it.each([
    ['2', true],
    ['3', false],
    [null, false],
  ])('lets role %s rename a unit on the unit itself: %s', async (role, renamed) => {
    shell.calls = [];
    shell.commands = {
      get_groups: () =>
        JSON.stringify({ groups: [{ id: 'g1', name: 'G', devices: [{ id: 'r1', name: 'Old' }] }] }),
      publish_device_topic: () => null,
    };
    sessionStorage.clear();
    if (role) sessionStorage.setItem('device:r1:userRole', role);
    const view = mount();
    await settle();
    let done: Promise<boolean> = Promise.resolve(false);
    act(() => void (done = groups.renameDevice('g1', 'r1', ' Roof ')));
    await act(async () => void (await done));
    expect([await done, shell.called('publish_device_topic').length, groups.error]).toEqual(
      renamed ? [true, 1, null] : [false, 0, 'You do not have permission to rename this device'],
    );
    view.unmount();
  });
});
