import { useRef } from 'react';
import { createPortal } from 'react-dom';

// The three-dot menu of a group or unit. The side bar keeps which one is open; a click
// anywhere else closes it.

export interface MenuItem {
  label: string;
  run: () => void;
  highlighted?: boolean;
}

const UPWARD_FROM = 0.67;
const EDGE_PX = 10;

export function EntryMenu({
  label,
  open,
  items,
  pulsing = false,
  disabledText = null,
  onOpen,
  offsetPx = 170,
  kind,
}: {
  /** The page ignores the pointer elsewhere while a menu is open. */
  kind: 'group' | 'device';
  /** How far left of the anchor's right edge the menu starts. */
  offsetPx?: number;
  label: string;
  open: boolean;
  items: readonly MenuItem[];
  pulsing?: boolean;
  disabledText?: string | null;
  onOpen: (open: boolean) => void;
}) {
  const anchor = useRef<HTMLDivElement>(null);
  // The list floats above the side bar, which would clip it.
  const box = open ? anchor.current?.closest('.device-row, .group-row')?.getBoundingClientRect() : undefined;
  const upward = box !== undefined && box.bottom > window.innerHeight * UPWARD_FROM;
  const place = box && {
    left: Math.max(EDGE_PX, box.right - offsetPx),
    ...(upward ? { bottom: window.innerHeight - box.top } : { top: box.bottom }),
  };
  return (
    <div className="entry-menu" ref={anchor} data-menu-root>
      <button
        type="button"
        className={`entry-menu-button${pulsing ? ' pulsing' : ''}`}
        aria-label={label}
        aria-haspopup="menu"
        aria-expanded={open}
        disabled={disabledText !== null}
        title={disabledText ?? undefined}
        onClick={(event) => {
          event.stopPropagation();
          onOpen(!open);
        }}
      >
        ⋮
      </button>
      {open &&
        createPortal(
          <div
            className={`entry-menu-list ${kind}-menu`}
            role="menu"
            aria-label={label}
            data-menu-root
            style={place}
          >
            {items.map((item) => (
              <button
                key={item.label}
                type="button"
                role="menuitem"
                className={`entry-menu-item font-14-regular${item.highlighted ? ' highlighted' : ''}`}
                onClick={(event) => {
                  event.stopPropagation();
                  onOpen(false);
                  item.run();
                }}
              >
                {item.label}
              </button>
            ))}
          </div>,
          document.body,
        )}
    </div>
  );
}
