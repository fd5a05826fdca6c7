import { memo, useLayoutEffect, useRef } from 'react';
import type { TopicValueSource } from './topic-values';

// A cell's text that follows its values without React: a new value is written straight
// into the cell's own text node, so a batch changes the text of the cells it touches and
// runs no render or commit for them. React renders the element only and never its text,
// so no later render can put back a text it remembers that the cell no longer shows.

export interface LiveTextProps {
  source: TopicValueSource;
  /** The keys the text is made from (an absent key reads as no value); keep the list's identity across renders. */
  keys: readonly (string | undefined)[];
  /** The text for the keys' current values, in the order of `keys` (a list it must not keep). */
  format: (values: readonly (string | undefined)[]) => string;
  className?: string;
}

export const LiveText = memo(function LiveText({ source, keys, format, className }: LiveTextProps) {
  const element = useRef<HTMLSpanElement>(null);
  useLayoutEffect(() => {
    const text = document.createTextNode('');
    element.current?.replaceChildren(text);
    const values = new Array<string | undefined>(keys.length);
    const show = () => {
      for (let n = 0; n < keys.length; n++) {
        const key = keys[n];
        values[n] = key === undefined ? undefined : source.read(key);
      }
      const next = format(values);
      if (text.data !== next) text.data = next;
    };
    show();
    const offs = keys.flatMap((key) => (key === undefined ? [] : [source.subscribe(key, show)]));
    return () => offs.forEach((off) => off());
  }, [source, keys, format]);
  return <span ref={element} className={className} />;
});
