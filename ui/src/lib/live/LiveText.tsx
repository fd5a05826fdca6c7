import { memo, useCallback, useLayoutEffect, useRef } from 'react';
import type { TopicValueSource } from './topic-values';

// A cell's text that follows its values without React: a new value is written straight
// into the cell's own text node, so a batch changes the text of the cells it touches and
// runs no render or commit for them. React renders the element only and never its text,
// so no later render can put back a text it remembers that the cell no longer shows.

export type LiveFormat = (values: readonly (string | undefined)[]) => string;

export interface LiveTextProps {
  source: TopicValueSource;
  /** The keys the text is made from (an absent key reads as no value); keep the list's identity across renders. */
  keys: readonly (string | undefined)[];
  /** The text for the keys' current values, in the order of `keys` (a list it must not keep). */
  format: LiveFormat;
  className?: string;
}

/**
 * Calls `write` with the text `format` makes of the keys' values, at once and whenever one
 * of them changes the text; nothing is rendered for it.
 */
export function useLiveWrite(
  source: TopicValueSource,
  keys: readonly (string | undefined)[],
  format: LiveFormat,
  write: (text: string) => void,
) {
  useLayoutEffect(() => {
    const values = new Array<string | undefined>(keys.length);
    let written: string | undefined;
    const show = () => {
      for (let n = 0; n < keys.length; n++) {
        const key = keys[n];
        values[n] = key === undefined ? undefined : source.read(key);
      }
      const next = format(values);
      if (next === written) return;
      written = next;
      write(next);
    };
    show();
    const offs = keys.flatMap((key) => (key === undefined ? [] : [source.subscribe(key, show)]));
    return () => offs.forEach((off) => off());
  }, [source, keys, format, write]);
}

export const LiveText = memo(function LiveText({ source, keys, format, className }: LiveTextProps) {
  const element = useRef<HTMLSpanElement>(null);
  const write = useCallback((text: string) => {
    const span = element.current;
    if (!span) return;
    const node = span.firstChild;
    if (node instanceof Text && !node.nextSibling) node.data = text;
    else span.replaceChildren(text);
  }, []);
  useLiveWrite(source, keys, format, write);
  return <span ref={element} className={className} />;
});

/** `name` of the element in `element` following the keys' values, as `LiveText` does its text. */
export function useLiveAttribute(
  element: { readonly current: Element | null },
  name: string,
  source: TopicValueSource,
  keys: readonly (string | undefined)[],
  format: LiveFormat,
) {
  const write = useCallback((text: string) => element.current?.setAttribute(name, text), [element, name]);
  useLiveWrite(source, keys, format, write);
}
