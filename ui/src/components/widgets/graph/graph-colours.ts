// Series colours by the title's position, and the colours the chart reads from the
// style sheet (with these defaults).

const LIGHT = [
  '#005CB9',
  '#F05523',
  '#692875',
  '#00A84F',
  '#f38123',
  '#FFC107',
  '#00A3A3',
  '#8B5CF6',
  '#795548',
  '#607D8B',
];
const DARK = [
  '#337DC7',
  '#F05523',
  '#96699e',
  '#00A84F',
  '#f38123',
  '#FFD54F',
  '#4DD0E1',
  '#B39DDB',
  '#A1887F',
  '#90A4AE',
];

export type Theme = 'light' | 'dark';

export const seriesColour = (index: number, theme: Theme) => (theme === 'dark' ? DARK : LIGHT)[index % 10];

export interface ChartColours {
  label: string;
  grid: string;
  invalidBand: string;
  invalidEmphasis: string;
}

export function readChartColours(): ChartColours {
  const style = getComputedStyle(document.documentElement);
  const read = (name: string, fallback: string) => style.getPropertyValue(name).trim() || fallback;
  return {
    label: read('--graph-label-color', '#1A1A1A'),
    grid: read('--graph-grid-color', '#eee'),
    invalidBand: read('--graph-invalid-band', 'rgba(255, 183, 38, 0.1)'),
    invalidEmphasis: read('--graph-invalid-emphasis', 'rgba(255, 183, 38, 0.45)'),
  };
}

export const currentTheme = (): Theme =>
  document.documentElement.getAttribute('data-theme') === 'dark' ? 'dark' : 'light';
