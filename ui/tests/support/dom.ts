import { act } from './render';

// Small helpers to drive a rendered tree by role and accessible name, as a user would.

const nameOf = (el: Element) =>
  (el.getAttribute('aria-label') ?? el.textContent ?? '').replace(/\s+/g, ' ').trim();

export function button(name: string | RegExp, within: ParentNode = document): HTMLButtonElement {
  const all = [...within.querySelectorAll('button')];
  const found = all.find((b) => (typeof name === 'string' ? nameOf(b) === name : name.test(nameOf(b))));
  if (!found) throw new Error(`no button ${name}; buttons: ${all.map(nameOf).join(' | ')}`);
  return found;
}

export function field(label: string, within: ParentNode = document): HTMLInputElement {
  const labels = [...within.querySelectorAll('label')];
  const found = labels.find((l) => l.querySelector('span')?.textContent === label);
  const input = found?.querySelector('input');
  if (!input) throw new Error(`no field ${label}`);
  return input;
}

export function dialog(title: string): HTMLElement | null {
  return (
    [...document.querySelectorAll<HTMLElement>('[role="dialog"]')].find(
      (d) => d.querySelector('h2')?.textContent === title,
    ) ?? null
  );
}

export function type(input: HTMLInputElement, text: string) {
  const setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value')?.set;
  act(() => {
    setter?.call(input, text);
    input.dispatchEvent(new Event('input', { bubbles: true }));
  });
}

export const click = (element: Element) => act(() => (element as HTMLElement).click());

/** A key press; true when nothing refused it. */
export function press(element: Element, key: string, init: KeyboardEventInit = {}): boolean {
  let allowed = true;
  act(() => {
    allowed = element.dispatchEvent(
      new KeyboardEvent('keydown', { key, bubbles: true, cancelable: true, ...init }),
    );
  });
  return allowed;
}

export function paste(element: Element, text: string) {
  const event = new Event('paste', { bubbles: true, cancelable: true }) as Event & { clipboardData: unknown };
  event.clipboardData = { getData: () => text };
  act(() => void element.dispatchEvent(event));
}

export const texts = (selector: string) =>
  [...document.querySelectorAll(selector)].map((e) => e.textContent ?? '');
