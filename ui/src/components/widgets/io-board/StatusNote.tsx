import { useEffect, useRef, useState } from 'react';
import { createPortal } from 'react-dom';

// The small note that explains a point's error status, centred 10 px above its cell. Any
// click elsewhere closes it; while the page scrolls it stays with its cell.

const placeOver = (cell: HTMLElement) => {
  const rect = cell.getBoundingClientRect();
  return { left: rect.left + rect.width / 2, top: rect.top - 10 };
};

export function StatusNote({
  text,
  anchor,
  onClose,
}: {
  text: string;
  anchor: HTMLElement;
  onClose: () => void;
}) {
  const note = useRef<HTMLDivElement>(null);
  const [place, setPlace] = useState(() => placeOver(anchor));
  useEffect(() => {
    const onPress = (event: MouseEvent) => {
      if (!note.current?.contains(event.target as Node)) onClose();
    };
    const follow = () => setPlace(placeOver(anchor));
    follow();
    const timer = setTimeout(() => document.addEventListener('mousedown', onPress), 0);
    document.addEventListener('scroll', follow, true);
    window.addEventListener('resize', follow);
    return () => {
      clearTimeout(timer);
      document.removeEventListener('mousedown', onPress);
      document.removeEventListener('scroll', follow, true);
      window.removeEventListener('resize', follow);
    };
  }, [anchor, onClose]);
  return createPortal(
    <div ref={note} className="error-tooltip-portal" role="tooltip" style={place}>
      <span>{text}</span>
      <button type="button" aria-label="Close" onClick={onClose}>
        ×
      </button>
    </div>,
    document.body,
  );
}
