import { memo } from 'react';

// The 20 x 20 line icons of widget headers and the widget kinds.

const PATHS = {
  drag: 'M7 5h.01M13 5h.01M7 10h.01M13 10h.01M7 15h.01M13 15h.01',
  reset: 'M4 10a6 6 0 1 0 2-4.5M4 3v3.5h3.5M8 10h4',
  yaxis: 'M5 3v14h12M8 7h2M8 11h2M8 15h2M14 5l-2 2M14 5l2 2M14 5v6',
  popout: 'M11 3h6v6M17 3l-8 8M15 12v5H3V5h5',
  edit: 'M4 16l1-4 8.5-8.5a2 2 0 0 1 3 3L8 15zM12 5l3 3',
  delete: 'M4 6h12M8 6V4h4v2M6 6l1 11h6l1-11',
  plus: 'M10 4v12M4 10h12',
  graph: 'M3 17h14M4 14l4-5 3 3 5-7',
  dashboard: 'M4 5h12M4 10h12M4 15h8',
  envelope: 'M4 16c1-6 4-10 12-11M4 16h12',
  psychChart: 'M4 16h12V4M5 15c3-1 7-4 10-10',
  ioboard: 'M5 5h10v10H5zM8 2v3M12 2v3M8 15v3M12 15v3M2 8h3M2 12h3M15 8h3M15 12h3',
  key: 'M10 3a7 7 0 1 0 0 14 7 7 0 0 0 0-14zM10 9v5M10 6.5v.5',
} as const;

export type WidgetIconName = keyof typeof PATHS;

// Drawn again only when its name changes: headers redraw with their widget's values.
export const WidgetIcon = memo(function WidgetIcon({ name }: { name: WidgetIconName }) {
  return (
    <svg
      width={20}
      height={20}
      viewBox="0 0 20 20"
      fill="none"
      stroke="currentColor"
      strokeWidth="1.6"
      strokeLinecap="round"
      strokeLinejoin="round"
      aria-hidden="true"
    >
      <path d={PATHS[name]} />
    </svg>
  );
});
