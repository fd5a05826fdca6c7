import { useRef } from 'react';

// The three-dot menu of a group or unit. The side bar keeps which one is open; a click
// anywhere else closes it.

export interface MenuItem {
  label: string;
  run: () => void;
  highlighted?: boolean;
}

const UPWARD_FROM = 0.67;

export function EntryMenu({
  label,
  open,
  items,
  pulsing = false,
  disabledText = null,
  onOpen,
}: {
  label: string;
  open: boolean;
  items: readonly MenuItem[];
  pulsing?: boolean;
  disabledText?: string | null;
  onOpen: (open: boolean) => void;
}) {
  const anchor = useRef<HTMLDivElement>(null);
  const upward =
    open && (anchor.current?.getBoundingClientRect().bottom ?? 0) > window.innerHeight * UPWARD_FROM;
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
      {open && (
        <div className={`entry-menu-list${upward ? ' upward' : ''}`} role="menu" aria-label={label}>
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
        </div>
      )}
    </div>
  );
}
