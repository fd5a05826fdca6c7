import type { ReactNode } from 'react';

// One folding section of the side bar (Favorites, Groups).

export function SidebarSection({
  title,
  open,
  onToggle,
  children,
}: {
  title: string;
  open: boolean;
  onToggle: () => void;
  children: ReactNode;
}) {
  return (
    <section className="sidebar-section" aria-label={title} onDrop={(e) => e.preventDefault()}>
      <button
        type="button"
        className="sidebar-section-toggle font-12-semibold"
        aria-expanded={open}
        onClick={onToggle}
      >
        {title}
      </button>
      {open && <ul className="group-list">{children}</ul>}
    </section>
  );
}
