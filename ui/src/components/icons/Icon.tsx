import type { MouseEventHandler } from 'react';

// Every icon of the interface is an inline vector drawing; `src` draws an image instead.

const PATHS = {
  check: 'M4 10.5l4 4 8-9',
  alert: 'M10 4v7M10 14.5v.5',
  gear: 'M8.6 1.5h2.8l.4 2.1 1.5.6 1.8-1.2 2 2-1.2 1.8.6 1.5 2.1.4v2.8l-2.1.4-.6 1.5 1.2 1.8-2 2-1.8-1.2-1.5.6-.4 2.1H8.6l-.4-2.1-1.5-.6-1.8 1.2-2-2 1.2-1.8-.6-1.5-2.1-.4V8.6l2.1-.4.6-1.5-1.2-1.8 2-2 1.8 1.2 1.5-.6zM10 7.2a2.8 2.8 0 1 0 0 5.6 2.8 2.8 0 0 0 0-5.6z',
  refresh: 'M16 10a6 6 0 1 1-1.8-4.3M16 3v3.5h-3.5',
  minimize: 'M4 10h12',
  maximize: 'M4.5 4.5h11v11h-11z',
  restore: 'M6.5 3.5h10v10M3.5 6.5h10v10h-10z',
  close: 'M4 4l12 12M16 4L4 16',
} as const;

export type IconName = keyof typeof PATHS;

export interface IconProps {
  name?: IconName;
  src?: string;
  className?: string;
  color?: string;
  width?: number;
  height?: number;
  title?: string;
  onClick?: MouseEventHandler<SVGSVGElement | HTMLImageElement>;
}

export function Icon({ name, src, className, color, width = 20, height = 20, title, onClick }: IconProps) {
  const classes = ['icon', className].filter(Boolean).join(' ');
  if (src) {
    return (
      <img
        src={src}
        className={classes}
        width={width}
        height={height}
        title={title}
        alt=""
        onClick={onClick}
      />
    );
  }
  return (
    <svg
      className={classes}
      width={width}
      height={height}
      viewBox="0 0 20 20"
      fill="none"
      stroke={color ?? 'currentColor'}
      strokeWidth="1.6"
      strokeLinecap="round"
      strokeLinejoin="round"
      aria-hidden={title ? undefined : true}
      onClick={onClick}
    >
      {title && <title>{title}</title>}
      {name && <path d={PATHS[name]} />}
    </svg>
  );
}
