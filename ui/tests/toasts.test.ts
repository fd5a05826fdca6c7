// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { ToastProvider } from '../src/components/toasts/ToastProvider';
import { useToastContext, type ToastContextValue } from '../src/lib/toasts/toast-context';
import { act, h, render } from './support/render';

let toasts: ToastContextValue;
function Grab() {
  toasts = useToastContext();
  return null;
}
// Steps the clock so that React renders between timers, as it would in the page.
function tick(ms: number) {
  for (let left = ms; left > 0; left -= 10) act(() => void vi.advanceTimersByTime(Math.min(10, left)));
}
const texts = () => [...document.querySelectorAll('.toast-text')].map((e) => e.textContent);

beforeEach(() => vi.useFakeTimers());
afterEach(() => {
  vi.useRealTimers();
  document.body.replaceChildren();
});

describe('toasts', () => {
  it('shows three at a time and counts down only the front one', () => {
    const view = render(h(ToastProvider, null, h(Grab)));
    act(() => {
      for (const n of [1, 2, 3, 4, 5]) toasts.showError(`e${n}`);
    });
    expect(texts()).toEqual(['e1', 'e2', 'e3']);
    tick(5000 + 180 + 30);
    expect(texts()).toEqual(['e2', 'e3', 'e4']);
    tick(5000 + 180 + 30);
    expect(texts()).toEqual(['e3', 'e4', 'e5']);
    view.unmount();
  });

  it('lets an error behind a success wait 3.5 s and then stay 5 s', () => {
    const view = render(h(ToastProvider, null, h(Grab)));
    let id = '';
    act(() => {
      toasts.showSuccess('saved');
      id = toasts.showError('failed');
    });
    expect(id).toMatch(/^toast-\d+-[0-9a-z]{7}$/);
    tick(3500 + 180 + 30);
    expect(texts()).toEqual(['failed']);
    tick(4900);
    expect(texts()).toEqual(['failed']);
    tick(300);
    expect(texts()).toEqual([]);
    view.unmount();
  });

  it('removes the front toast on a click and ignores clicks on waiting ones', () => {
    const view = render(h(ToastProvider, null, h(Grab)));
    act(() => {
      toasts.showSuccess('a');
      toasts.showSuccess('b');
    });
    const [front, waiting] = document.querySelectorAll<HTMLElement>('.toast');
    act(() => waiting.click());
    tick(200);
    expect(texts()).toEqual(['a', 'b']);
    act(() => front.click());
    expect(document.querySelector('.toast-click-shield')).not.toBeNull();
    tick(180);
    expect(texts()).toEqual(['b']);
    view.unmount();
  });

  it('fails outside its provider', () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    expect(() => render(h(Grab))).toThrow('useToastContext must be used within a ToastProvider');
    vi.restoreAllMocks();
  });
});
