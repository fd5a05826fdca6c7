// @vitest-environment jsdom
import { beforeAll, describe, expect, it, vi } from 'vitest';
import './support/jsdom-shims';
import { FakeShell } from './support/native-shell';
import { act, h, render } from './support/render';

// Groups restored from a backup: the main page shows the back end's message as an error
// toast and reads the groups again.

const shell = new FakeShell({ close_all_widget_popouts_force: () => null });
beforeAll(() => shell.install());

const { AppRoot } = await import('../src/app/AppRoot');
const { UserPreferencesProvider } = await import('../src/lib/preferences/UserPreferencesProvider');
const { SelectionProvider } = await import('../src/hooks/selection');
const { AlarmProvider } = await import('../src/lib/alarms/AlarmProvider');

const flush = async () => {
  for (let n = 0; n < 20; n++) await act(async () => void (await vi.advanceTimersByTimeAsync(0)));
};

describe('groups restored from a backup', () => {
  it('shows the message and refreshes the groups', async () => {
    vi.useFakeTimers();
    vi.spyOn(console, 'error').mockImplementation(() => {});
    const refreshes = vi.fn();
    window.addEventListener('groups:refresh', refreshes);
    // The main page's frame around no page at all.
    const view = render(
      h(
        UserPreferencesProvider,
        null,
        h(SelectionProvider, null, h(AlarmProvider, null, h(AppRoot, null, h('div')))),
      ),
    );
    await flush();
    const message = 'The groups file could not be opened: changes saved after that backup may be lost.';
    shell.emit('groups_restored_from_backup', {
      backup: 'groups.groupsdb.enc.1.bak',
      message,
      setAside: '/x',
    });
    await flush();
    expect([...document.querySelectorAll('.toast-error')].map((t) => t.textContent)).toContain(message);
    expect(refreshes).toHaveBeenCalledTimes(1);
    view.unmount();
    window.removeEventListener('groups:refresh', refreshes);
    vi.useRealTimers();
    vi.restoreAllMocks();
  });
});
