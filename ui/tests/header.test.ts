// @vitest-environment jsdom
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, h, render } from './support/render';

// The shell's bridge, present but never answering: every command hangs.
const posted: string[] = [];
beforeAll(() => {
  (window as unknown as { webkit: unknown }).webkit = {
    messageHandlers: { corvane: { postMessage: (m: string) => (posted.push(m), new Promise(() => {})) } },
  };
});

const { Header } = await import('../src/app/title-bar/Header');
const { UserPreferencesProvider } = await import('../src/lib/preferences/UserPreferencesProvider');

function tick(ms: number) {
  for (let left = ms; left > 0; left -= 100) act(() => void vi.advanceTimersByTime(Math.min(100, left)));
}

beforeEach(() => {
  vi.useFakeTimers();
  vi.spyOn(console, 'error').mockImplementation(() => {});
  vi.spyOn(console, 'info').mockImplementation(() => {});
});
afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
  document.body.replaceChildren();
});

describe('title bar', () => {
  it('ends a hanging refresh after 20 s and raises the refresh events in order', async () => {
    const events: string[] = [];
    for (const name of ['globalRefresh', 'mqtt:refreshConnectionStates']) {
      window.addEventListener(name, (e) =>
        events.push(`${name}${name === 'globalRefresh' ? `:${(e as CustomEvent).detail.active}` : ''}`),
      );
    }
    const view = render(h(UserPreferencesProvider, null, h(Header)));
    const button = view.container.querySelector<HTMLButtonElement>(
      'button[aria-label="Refresh all connections"]',
    )!;
    act(() => button.click());
    expect(button.disabled).toBe(true);
    expect(window.__globalRefreshActive).toBe(true);
    expect(posted.some((m) => m.includes('"reconnect_failed_devices"'))).toBe(true);
    tick(20_000);
    await act(async () => {});
    expect(console.error).toHaveBeenCalledWith(
      '[Header] Reconnect failed:',
      expect.objectContaining({ message: 'reconnect_failed_devices timed out after 20s' }),
    );
    expect(button.disabled).toBe(true);
    tick(500);
    expect(button.disabled).toBe(false);
    expect(window.__globalRefreshActive).toBe(false);
    expect(events).toEqual([
      'globalRefresh:true',
      'mqtt:refreshConnectionStates',
      'globalRefresh:false',
      'mqtt:refreshConnectionStates',
    ]);
    view.unmount();
  });

  it('swallows the reload keys and shows a test build badge', () => {
    const view = render(h(UserPreferencesProvider, null, h(Header, { version: '1.3.0-uat' })));
    expect(view.container.querySelector('.beta-badge')?.textContent).toBe('BETA BUILD 1.3.0-uat');
    expect(view.container.querySelector('.logo-container')?.getAttribute('title')).toBe('Version 1.3.0-uat');
    const seen = vi.fn();
    document.addEventListener('keydown', seen);
    for (const init of [{ key: 'F5' }, { key: 'r', ctrlKey: true }, { key: 'R', metaKey: true }]) {
      const event = new KeyboardEvent('keydown', { ...init, bubbles: true, cancelable: true });
      document.body.dispatchEvent(event);
      expect(event.defaultPrevented).toBe(true);
    }
    expect(seen).not.toHaveBeenCalled();
    document.removeEventListener('keydown', seen);
    view.unmount();
  });
});
