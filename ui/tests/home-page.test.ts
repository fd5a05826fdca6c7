// @vitest-environment jsdom
import { afterEach, beforeAll, describe, expect, it, vi } from 'vitest';
import './support/jsdom-shims';
import { button, field, press, type } from './support/dom';
import { FakeShell } from './support/native-shell';
import { act, h, render } from './support/render';
import { loadLazyModules } from './support/lazy-modules';

const DEVICE = { id: 'd1', name: 'Roof', ip_address: '10.0.0.2', username: 'u', password: 'p' };
// The back end's view of the unit, which the pages may poll at any time.
let connected = false;
const shell = new FakeShell({
  get_groups: () => JSON.stringify({ groups: [{ id: 'g1', name: 'Plant', devices: [DEVICE] }] }),
  get_device_connection_states: () => JSON.stringify(connected ? [['d1', true]] : []),
  connect_all_devices: () => null,
  set_network_tolerance_profile: () => null,
  subscribe_system_topics: () => null,
  subscribe_device_topics: () => null,
  unsubscribe_device_topics: () => null,
  refresh_device_metadata: () => null,
  close_all_widget_popouts_force: () => null,
  get_corvane_auth_role: () => 2,
  update_device_role: () => null,
});
beforeAll(() => shell.install());

const { MainApp } = await import('../src/app/AppRoot');
await loadLazyModules();

const flush = async () => {
  for (let n = 0; n < 20; n++) await act(async () => void (await vi.advanceTimersByTimeAsync(0)));
};
const click = (element: Element | null | undefined) => act(() => (element as HTMLElement).click());
const byText = (selector: string, text: string) =>
  [...document.querySelectorAll(selector)].find((e) => e.textContent?.includes(text));
/** The unit Roof of the group Plant, on one of its tabs. */
async function openUnitTab(tab: string) {
  for (const [selector, text] of [
    ['.group-header', 'Plant'],
    ['.device-entry', 'Roof'],
    ['[role="tab"]', tab],
  ]) {
    click(byText(selector, text));
    await flush();
  }
}

afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
  document.body.replaceChildren();
});

// The whole application root renders in jsdom: slow on a loaded machine.
vi.setConfig({ testTimeout: 20_000 });

describe('home page', () => {
  it('deselects a unit that disconnects and moves from monitoring to the notifications', async () => {
    vi.useFakeTimers();
    vi.spyOn(console, 'info').mockImplementation(() => {});
    vi.spyOn(console, 'error').mockImplementation(() => {});
    const view = render(h(MainApp));
    await flush();
    connected = true;
    shell.emit('device_connected', JSON.stringify({ id: 'd1', name: 'Roof', connected: true, seq: 1 }));
    await act(async () => void (await vi.advanceTimersByTimeAsync(600)));
    expect(document.querySelector('.splash-screen')).toBeNull();

    await openUnitTab('Monitoring');
    expect(document.querySelector('section[aria-label="Monitoring"]')).not.toBeNull();

    connected = false;
    shell.emit('device_disconnected', JSON.stringify({ id: 'd1', name: 'Roof', connected: false, seq: 2 }));
    await act(async () => void (await vi.advanceTimersByTimeAsync(7000)));
    expect(document.querySelector('section[aria-label="Monitoring"]')).not.toBeNull();
    await act(async () => void (await vi.advanceTimersByTimeAsync(1000)));
    await flush();
    expect(document.querySelector('section[aria-label="Monitoring"]')).toBeNull();
    expect(byText('[role="tab"][aria-selected="true"]', 'Notifications')).toBeDefined();
    expect(document.querySelector('.device-row.selected')).toBeNull();
    expect(console.info).toHaveBeenCalledWith('[HomePage] Device d1 disconnected, clearing device selection');
    view.unmount();
  });

  // The new login replaces the unit's connection: within the page's grace for a lost
  // connection, or after it, so that the page hears of the loss.
  it.each([1500, 9000])(
    'keeps the unit and its Users tab through a sign-in asked from that tab (connection back after %i ms)',
    async (replacedMs) => {
      vi.useFakeTimers();
      vi.spyOn(console, 'info').mockImplementation(() => {});
      vi.spyOn(console, 'error').mockImplementation(() => {});
      vi.spyOn(console, 'warn').mockImplementation(() => {});
      sessionStorage.setItem('device:d1:version', '1.3.0');
      sessionStorage.setItem('device:d1:userRole', '2');
      let session = false;
      let seq = 10;
      const link = (up: boolean) =>
        shell.emit(
          up ? 'device_connected' : 'device_disconnected',
          JSON.stringify({ id: 'd1', name: 'Roof', connected: up, seq: seq++ }),
        );
      Object.assign(shell.commands, {
        corvane_auth_list_users: () => {
          if (!session)
            throw { code: 'SESSION_EXPIRED', message: 'No active session. Please sign in again.' };
          return { users: [{ id: 1, username: 'u', firstName: 'U', lastName: 'Ser', role: 2 }] };
        },
        corvane_auth_prepare_reauthentication: () => null,
        corvane_auth_available: () => true,
        corvane_auth_sign_in: () => ((session = true), { status: 'ok', username: 'u', roles: ['admin'] }),
        update_device_validated: () => {
          setTimeout(() => ((connected = false), link(false)), 100);
          setTimeout(() => ((connected = true), link(true)), replacedMs);
          return null;
        },
        disconnect_device: () => null,
      });
      shell.calls = [];
      const view = render(h(MainApp));
      await flush();
      connected = true;
      link(true);
      await act(async () => void (await vi.advanceTimersByTimeAsync(600)));
      await openUnitTab('Users');
      const selectedTab = () => document.querySelector('[role="tab"][aria-selected="true"]')?.textContent;
      const unitSelected = () => document.querySelector('.device-row.selected') !== null;
      click(byText('.users-error button', 'Log in'));
      await flush();
      expect(document.querySelector('[role="dialog"]')?.textContent).toContain('Re-sign in');
      // A user who takes a while over the password.
      await act(async () => void (await vi.advanceTimersByTimeAsync(20_000)));
      await flush();
      expect([selectedTab(), unitSelected()]).toEqual(['Users', true]);
      expect(shell.called('disconnect_device')).toEqual([]);

      const dialog = document.querySelector<HTMLElement>('[role="dialog"]')!;
      type(field('Password', dialog), 'p');
      click(button('Update', dialog));
      for (let n = 0; n < 20; n++) {
        await act(async () => void (await vi.advanceTimersByTimeAsync(500)));
        expect(unitSelected()).toBe(true);
      }
      await flush();
      expect(document.querySelector('[role="dialog"]')).toBeNull();
      expect([selectedTab(), unitSelected()]).toEqual(['Users', true]);
      expect(
        [...document.querySelectorAll('.users-row')].map((r) => (r as HTMLElement).dataset.username),
      ).toEqual(['u']);
      view.unmount();
    },
  );

  // The back end reports the lost link at once (its quality "disconnected") and the
  // connection state follows after the page's debounce: the unit's dot and its group's
  // count read one state and change together, also when the unit comes back.
  it("shows a lost unit in its dot and its group's count at the same moment", async () => {
    vi.useFakeTimers();
    vi.spyOn(console, 'info').mockImplementation(() => {});
    vi.spyOn(console, 'error').mockImplementation(() => {});
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    const view = render(h(MainApp));
    await flush();
    connected = true;
    shell.emit('device_connected', JSON.stringify({ id: 'd1', name: 'Roof', connected: true, seq: 1 }));
    await act(async () => void (await vi.advanceTimersByTimeAsync(2000)));
    click(byText('.group-header', 'Plant'));
    await flush();
    const shown = () => [
      document.querySelector('.device-status-dot')?.getAttribute('aria-label')?.split(' ')[0],
      document.querySelector('.group-counts')?.textContent,
    ];
    const up = ['Good', '1 Device | 1 Connected'];
    const down = ['Disconnected', '1 Device | 0 Connected'];
    const quality = (q: string, rttMs: number | null) =>
      shell.emit('device_quality_updated', JSON.stringify({ deviceId: 'd1', quality: q, rttMs }));
    quality('good', 12);
    await flush();
    expect(shown()).toEqual(up);

    connected = false;
    shell.emit(
      'device_disconnected',
      JSON.stringify({ id: 'd1', name: 'Roof', connected: false, error: null, seq: 2 }),
    );
    quality('disconnected', null);
    for (let ms = 0; ms <= 9000; ms += 500) {
      await act(async () => void (await vi.advanceTimersByTimeAsync(500)));
      expect(shown(), `${ms} ms after the loss`).toEqual(down);
    }

    connected = true;
    shell.emit('device_connected', JSON.stringify({ id: 'd1', name: 'Roof', connected: true, seq: 3 }));
    await flush();
    expect([up, down]).toContainEqual(shown());
    quality('good', 15);
    await flush();
    expect(shown()).toEqual(up);
    view.unmount();
  });

  it("closes a side-bar entry's menu on Escape, as every other menu closes", async () => {
    vi.spyOn(console, 'info').mockImplementation(() => {});
    vi.spyOn(console, 'error').mockImplementation(() => {});
    const view = render(h(MainApp));
    await act(async () => void (await new Promise((r) => setTimeout(r, 700))));
    click(byText('.group-header', 'Plant'));
    await act(async () => void (await new Promise((r) => setTimeout(r, 0))));
    const menu = () => document.querySelector('[role="menu"]');
    for (const label of ['Options for group Plant', 'Options for Roof']) {
      const opener = document.querySelector<HTMLElement>(`button[aria-label="${label}"]`);
      click(opener);
      expect(menu()?.getAttribute('aria-label')).toBe(label);
      press(menu()!.querySelector('button')!, 'Escape');
      expect(menu()).toBeNull();
      expect(opener!.getAttribute('aria-expanded')).toBe('false');
    }
    view.unmount();
  });
});
