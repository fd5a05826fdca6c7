import { act, createElement, type ReactNode } from 'react';
import { createRoot, type Root } from 'react-dom/client';

// Mounts a tree into the test's document (jsdom) and unmounts it again.
(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

export function render(tree: ReactNode): { container: HTMLElement; unmount: () => void; root: Root } {
  const container = document.createElement('div');
  document.body.appendChild(container);
  const root = createRoot(container);
  act(() => root.render(tree));
  return {
    container,
    root,
    unmount: () => {
      act(() => root.unmount());
      container.remove();
    },
  };
}

export const h = createElement;
export { act };
