import { useCallback, useEffect, useLayoutEffect, useRef, useState } from 'react';
import { createPortal } from 'react-dom';
import {
  isKnownStatusCode,
  normalizeStatusCode,
  POINT_STATUS_CODES,
} from '../../lib/monitoring/status-codes';
import { WidgetIcon } from './WidgetIcon';

// The popover that explains point status codes: previewed on hover, pinned by a click,
// and opened at a code when a graph's legend badge asks for it.

export interface StatusKeyFocus {
  code: string;
  requestId: number;
}

export interface GraphStatusKeyProps {
  triggerId: string;
  activeCodes?: readonly string[];
  focusRequest?: StatusKeyFocus | null;
  onSelectedCodeChange?: (code: string | null) => void;
}

const CLOSE_DELAY_MS = 100;

function spacing(name: string): number {
  return Number.parseFloat(getComputedStyle(document.documentElement).getPropertyValue(name));
}

export function GraphStatusKey({
  triggerId,
  activeCodes = [],
  focusRequest,
  onSelectedCodeChange,
}: GraphStatusKeyProps) {
  const [hovered, setHovered] = useState(false);
  const [pinned, setPinned] = useState(false);
  const [selected, setSelected] = useState<string | null>(null);
  const [position, setPosition] = useState<{ left: number; top: number; width: number } | null>(null);
  const button = useRef<HTMLButtonElement>(null);
  const popover = useRef<HTMLDivElement>(null);
  const closeTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const lastRequest = useRef<number | null>(null);
  const focusedCode = useRef<string | null>(null);
  const open = hovered || pinned;

  const enter = () => {
    if (closeTimer.current) clearTimeout(closeTimer.current);
    setHovered(true);
  };
  const leave = () => {
    closeTimer.current = setTimeout(() => setHovered(false), CLOSE_DELAY_MS);
  };
  const close = useCallback(() => {
    setPinned(false);
    setHovered(false);
    setSelected(null);
    button.current?.focus();
  }, []);

  useEffect(() => {
    if (!focusRequest || focusRequest.requestId === lastRequest.current) return;
    lastRequest.current = focusRequest.requestId;
    setSelected(normalizeStatusCode(focusRequest.code) ?? null);
    setPinned(true);
  }, [focusRequest]);

  useEffect(
    () => onSelectedCodeChange?.(open && selected ? selected : null),
    [open, selected, onSelectedCodeChange],
  );

  const place = useCallback(() => {
    const b = button.current?.getBoundingClientRect();
    const s8 = spacing('--spacing-8');
    const s4 = spacing('--spacing-4');
    if (!b || !Number.isFinite(s8) || !Number.isFinite(s4)) return;
    const W = window.innerWidth;
    const H = window.innerHeight;
    const width = Math.min(500, W - 2 * s8);
    const left = Math.min(Math.max(b.right - width, s8), W - width - s8);
    const height = popover.current?.getBoundingClientRect().height ?? 0;
    const below = H - b.bottom - s4 - s8;
    const above = b.top - s4 - s8;
    const top = below >= height || below >= above ? b.bottom + s4 : Math.max(s8, b.top - s4 - height);
    setPosition({ left, top, width });
  }, []);

  useLayoutEffect(() => {
    if (!open) return;
    place();
    const frame = requestAnimationFrame(place);
    const onScroll = (e: Event) => !popover.current?.contains(e.target as Node) && place();
    window.addEventListener('resize', place);
    window.addEventListener('scroll', onScroll, true);
    return () => {
      cancelAnimationFrame(frame);
      window.removeEventListener('resize', place);
      window.removeEventListener('scroll', onScroll, true);
    };
  }, [open, place]);

  useEffect(() => {
    if (!open) return;
    const onKey = (e: KeyboardEvent) => e.key === 'Escape' && close();
    const onPress = (e: MouseEvent) => {
      const target = e.target as Element;
      if (button.current?.contains(target) || popover.current?.contains(target)) return;
      if (target.closest?.(`[data-status-key-trigger="${triggerId}"]`)) return;
      close();
    };
    window.addEventListener('keydown', onKey);
    document.addEventListener('mousedown', onPress);
    return () => {
      window.removeEventListener('keydown', onKey);
      document.removeEventListener('mousedown', onPress);
    };
  }, [open, close, triggerId]);

  useEffect(() => {
    if (!open || !selected || focusedCode.current === selected) return;
    const row = popover.current?.querySelector<HTMLElement>(
      isKnownStatusCode(selected) ? `[data-code="${CSS.escape(selected)}"]` : '[data-code="other"]',
    );
    if (!row) return;
    focusedCode.current = selected;
    row.focus();
    row.scrollIntoView?.({ block: 'nearest' });
  });
  useEffect(() => {
    if (!open) focusedCode.current = null;
  }, [open]);

  const highlighted = (code: string) =>
    selected !== null ? selected === code : activeCodes.some((c) => normalizeStatusCode(c) === code);
  const otherActive =
    selected !== null
      ? !isKnownStatusCode(selected)
      : activeCodes.some((c) => !isKnownStatusCode(normalizeStatusCode(c) ?? ''));

  return (
    <>
      <button
        ref={button}
        type="button"
        className={`widget-button graph-status-key-button${open ? ' widget-button--active' : ''}`}
        title="Status code key"
        aria-label="Show status code key"
        aria-expanded={open}
        onMouseEnter={enter}
        onMouseLeave={leave}
        onClick={() => {
          if (pinned) close();
          else {
            setSelected(null);
            setPinned(true);
          }
        }}
      >
        <WidgetIcon name="key" />
      </button>
      {open &&
        createPortal(
          <div
            ref={popover}
            className="graph-status-key-popover"
            role="dialog"
            aria-label="Graph status codes"
            style={
              position
                ? { left: position.left, top: position.top, width: position.width }
                : { visibility: 'hidden' }
            }
            onMouseEnter={enter}
            onMouseLeave={leave}
          >
            <h3 className="font-16-semibold">Graph status codes</h3>
            <p className="font-12-regular">
              SC 0 plots normally. A nonzero SC marks the affected interval on the graph and adds an SC badge
              beside the series value in the legend.
            </p>
            <div className="graph-status-key-table" role="table">
              <div className="graph-status-key-row graph-status-key-head" role="row">
                <span role="columnheader">SC</span>
                <span role="columnheader">Graph label</span>
                <span role="columnheader">Meaning</span>
              </div>
              {POINT_STATUS_CODES.map(([code, short, meaning]) => (
                <div
                  key={code}
                  role="row"
                  tabIndex={-1}
                  data-code={code}
                  className={`graph-status-key-row${highlighted(code) ? ' graph-status-key-row--active' : ''}`}
                >
                  <span role="cell">{code}</span>
                  <span role="cell">{short}</span>
                  <span role="cell">{meaning}</span>
                </div>
              ))}
              <div
                role="row"
                tabIndex={-1}
                data-code="other"
                className={`graph-status-key-row${otherActive ? ' graph-status-key-row--active' : ''}`}
              >
                <span role="cell">Other</span>
                <span role="cell">{'Status {code}'}</span>
                <span role="cell">Unlisted codes retain the SC value supplied by the sample.</span>
              </div>
            </div>
          </div>,
          document.body,
        )}
    </>
  );
}
