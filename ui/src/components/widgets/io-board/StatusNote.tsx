import { useEffect, useRef } from 'react';
import { createPortal } from 'react-dom';

// The small note that explains a point's error status, centred 10 px above its cell. Any
// click elsewhere closes it.

export function StatusNote({
  text,
  anchor,
  onClose,
}: {
  text: string;
  anchor: DOMRect;
  onClose: () => void;
}) {
  const note = useRef<HTMLDivElement>(null);
  useEffect(() => {
    const onPress = (event: MouseEvent) => {
      if (!note.current?.contains(event.target as Node)) onClose();
    };
    const timer = setTimeout(() => document.addEventListener('mousedown', onPress), 0);
    return () => {
      clearTimeout(timer);
      document.removeEventListener('mousedown', onPress);
    };
  }, [onClose]);
  return createPortal(
    <div
      ref={note}
      className="error-tooltip-portal"
      role="tooltip"
      style={{ left: anchor.left + anchor.width / 2, top: anchor.top - 10 }}
    >
      <span>{text}</span>
      <button type="button" aria-label="Close" onClick={onClose}>
        ×
      </button>
    </div>,
    document.body,
  );
}
