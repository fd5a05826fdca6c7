import type { MouseEventHandler } from 'react';

// Every icon of the interface is an inline vector drawing; `src` draws an image instead.

const PATHS = {
  check: 'M4 10.5l4 4 8-9',
  alert: 'M10 4v7M10 14.5v.5',
  gear: 'M10 6.5a3.5 3.5 0 1 0 0 7 3.5 3.5 0 0 0 0-7zM10 1.5v2.5M10 16v2.5M1.5 10H4M16 10h2.5M4 4l1.8 1.8M14.2 14.2L16 16M4 16l1.8-1.8M14.2 5.8L16 4',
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
