import { useEffect, useState } from 'react';
import { currentTheme, type Theme } from './graph-colours';

/** The document's theme (its "data-theme" attribute), followed when it changes. */
export function useChartTheme(): Theme {
  const [theme, setTheme] = useState(currentTheme);
  useEffect(() => {
    const observer = new MutationObserver(() => setTheme(currentTheme()));
    observer.observe(document.documentElement, { attributes: true, attributeFilter: ['data-theme'] });
    return () => observer.disconnect();
  }, []);
  return theme;
}
