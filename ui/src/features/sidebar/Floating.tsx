import { useLayoutEffect, useState, type CSSProperties, type ReactNode, type RefObject } from 'react';
import { createPortal } from 'react-dom';

// A note or panel placed beside an element of the side bar but drawn above the page,
// so that the side bar's scrolling does not clip it.

export type Side = 'right' | 'above' | 'below';

const GAP_PX = 8;
const EDGE_PX = 12;

export function Floating({
  anchor,
  side,
  shiftLeftPx = 0,
  className,
  children,
}: {
  anchor: RefObject<HTMLElement | null>;
  side: Side;
  shiftLeftPx?: number;
  className: string;
  children: ReactNode;
}) {
  const [style, setStyle] = useState<CSSProperties>({ visibility: 'hidden' });
  useLayoutEffect(() => {
    const box = anchor.current?.getBoundingClientRect();
    if (!box) return;
    if (side === 'right') setStyle({ left: box.right + GAP_PX, top: box.top });
    else if (side === 'below')
      setStyle({ left: Math.max(EDGE_PX, box.left - shiftLeftPx), top: box.bottom + GAP_PX });
    else
      setStyle({
        left: box.left + box.width / 2,
        bottom: window.innerHeight - box.top,
        transform: 'translateX(-50%)',
      });
  }, [anchor, side, shiftLeftPx]);
  return createPortal(
    <div className={`floating ${className}`} style={style}>
      {children}
    </div>,
    document.body,
  );
}
