import { useEffect, useState } from 'react';

// The side bar's one open menu (by key); a click outside every menu closes it and goes
// no further, and Escape closes it as it closes every other menu.

export function useOneOpenMenu() {
  const [openMenu, setOpenMenu] = useState<string | null>(null);
  useEffect(() => {
    document.body.classList.toggle('menu-open', openMenu !== null);
    if (openMenu === null) return;
    const outside = (event: MouseEvent) => {
      if ((event.target as Element | null)?.closest?.('[data-menu-root]')) return;
      event.stopPropagation();
      event.preventDefault();
      setOpenMenu(null);
    };
    const escape = (event: KeyboardEvent) => event.key === 'Escape' && setOpenMenu(null);
    document.addEventListener('click', outside, true);
    document.addEventListener('keydown', escape);
    return () => {
      document.removeEventListener('click', outside, true);
      document.removeEventListener('keydown', escape);
      document.body.classList.remove('menu-open');
    };
  }, [openMenu]);
  return [openMenu, setOpenMenu] as const;
}
