import { useEffect, useState, type RefObject } from 'react';

// The size of an element, measured a little after mount and again after it changes, and
// reported only when it moved by `threshold` px or more (charts rebuild on each report).

export interface MeasureOptions {
  /** First measurement this long after mount. */
  initialDelayMs: number;
  /** After a change: the next animation frame plus this long. */
  settleMs: number;
  threshold: number;
  /** Sides at or below this are not taken. */
  minSide?: number;
}

export function useMeasuredSize(
  ref: RefObject<HTMLElement | null>,
  { initialDelayMs, settleMs, threshold, minSide = 0 }: MeasureOptions,
): { width: number; height: number } | null {
  const [size, setSize] = useState<{ width: number; height: number } | null>(null);
  useEffect(() => {
    const element = ref.current;
    if (!element) return;
    let last: { width: number; height: number } | null = null;
    const timers = new Set<ReturnType<typeof setTimeout>>();
    let frame = 0;
    const measure = () => {
      const width = Math.round(element.clientWidth);
      const height = Math.round(element.clientHeight);
      if (width <= minSide || height <= minSide) return;
      if (last && Math.abs(last.width - width) < threshold && Math.abs(last.height - height) < threshold)
        return;
      last = { width, height };
      setSize(last);
    };
    const later = (ms: number) => {
      const timer = setTimeout(() => {
        timers.delete(timer);
        measure();
      }, ms);
      timers.add(timer);
    };
    later(initialDelayMs);
    const observer =
      typeof ResizeObserver === 'undefined'
        ? null
        : new ResizeObserver(() => {
            cancelAnimationFrame(frame);
            frame = requestAnimationFrame(() => later(settleMs));
          });
    observer?.observe(element);
    return () => {
      observer?.disconnect();
      cancelAnimationFrame(frame);
      timers.forEach(clearTimeout);
    };
  }, [ref, initialDelayMs, settleMs, threshold, minSide]);
  return size;
}
