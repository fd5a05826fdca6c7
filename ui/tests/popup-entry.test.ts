// @vitest-environment jsdom
import './support/jsdom-shims';
import { beforeAll, expect, it } from 'vitest';
import { FakeShell } from './support/native-shell';
import { act, h, render } from './support/render';

// The pop-out page before it knows what to show: an address without a widget type, for
// no unit it knows, is a unit still being loaded, not an empty widget.

const shell = new FakeShell({ get_groups: () => JSON.stringify({ groups: [] }) });
beforeAll(() => shell.install());

const { PopupEntry } = await import('../src/features/popout/PopupEntry');
const { UserPreferencesProvider } = await import('../src/lib/preferences/UserPreferencesProvider');

it('shows "Loading device..." with its spinner for an address with no type and no known unit', async () => {
  window.history.replaceState(null, '', '/popup.html?widgetId=w1&deviceId=gone');
  const view = render(h(UserPreferencesProvider, null, h(PopupEntry, { titleBar: null })));
  await act(async () => void (await new Promise((r) => setTimeout(r, 0))));
  const overlay = document.querySelector('.popup-main .widget-loading-overlay');
  expect(overlay?.textContent).toBe('Loading device...');
  expect(overlay?.querySelector('.widget-loading-spinner')).not.toBeNull();
  view.unmount();
});
