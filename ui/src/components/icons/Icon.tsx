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
  heat: 'M10 2.5c1 3 4 4.5 4 8.5a4 4 0 0 1-8 0c0-2 1-3 2-4 0 1.5.8 2.5 2 2.5-1-2.5-.5-5 0-7z',
  cool: 'M10 2v16M3.1 6l13.8 8M3.1 14l13.8-8M8 3.5l2 1.5 2-1.5M8 16.5l2-1.5 2 1.5',
  vent: 'M3 7h9a2.5 2.5 0 1 0-2.5-2.5M3 11h12a2.5 2.5 0 1 1-2.5 2.5M3 15h6',
  dehum: 'M10 2.5c3 4 5 6.5 5 9a5 5 0 0 1-10 0c0-2.5 2-5 5-9zM7.5 12.5l5-3',
  fan: 'M10 10c0-4 1-6.5 3-6.5s2 2.5-3 6.5c4 0 6.5 1 6.5 3s-2.5 2-6.5-3c0 4-1 6.5-3 6.5s-2-2.5 3-6.5c-4 0-6.5-1-6.5-3s2.5-2 6.5 3z',
  cabinet: 'M4 3h12v14H4zM4 10h12M8 6.5h4M8 13.5h4',
  airstream:
    'M2.5 6c2-1.5 3.5-1.5 5 0s3 1.5 5 0 3.5-1.5 5 0M2.5 10c2-1.5 3.5-1.5 5 0s3 1.5 5 0 3.5-1.5 5 0M2.5 14c2-1.5 3.5-1.5 5 0s3 1.5 5 0 3.5-1.5 5 0',
  lock: 'M5 9h10v8H5zM7 9V6.5a3 3 0 0 1 6 0V9',
  usb: 'M10 2v13M10 15a1.5 1.5 0 1 0 0 3 1.5 1.5 0 0 0 0-3M7.5 4.5L10 2l2.5 2.5M10 11l-3.5-2V6.5M10 9l3.5-2V5M5.5 5.5h2v1.5h-2zM12.5 4h2v1h-2z',
  bell: 'M5 14V9a5 5 0 0 1 10 0v5l1.5 1.5h-13zM8.5 17.5h3',
  transfer: 'M4 7h11.5l-3-3M16 13H4.5l3 3',
  info: 'M10 2.5a7.5 7.5 0 1 0 0 15 7.5 7.5 0 0 0 0-15zM10 9v5M10 6.2v.3',
  calendar: 'M3.5 5h13v11.5h-13zM3.5 8.5h13M7 3v3.5M13 3v3.5',
  more: 'M10 4.5v.5M10 9.75v.5M10 15v.5',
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
