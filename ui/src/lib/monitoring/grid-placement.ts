import { MAX_ROWS, widgetSizes, type GridItem, type WidgetDescriptor } from './widgets';

// Positions are never stored: every breakpoint places the widgets first-fit from their
// display order and sizes, so a stored layout stays valid at any window width.

export type Breakpoint = 'xl' | 'lg' | 'md' | 'sm' | 'xs';
export const BREAKPOINT_ORDER: readonly Breakpoint[] = ['xl', 'lg', 'md', 'sm', 'xs'];

export const DEFAULT_BREAKPOINTS: Record<Breakpoint, number> = {
  xl: 2560,
  lg: 1920,
  md: 1280,
  sm: 900,
  xs: 0,
};
export const DEFAULT_COLS: Record<Breakpoint, number> = { xl: 5, lg: 4, md: 3, sm: 3, xs: 2 };
export const IO_BOARD_BREAKPOINTS: Record<Breakpoint, number> = {
  xl: 1700,
  lg: 1280,
  md: 1024,
  sm: 768,
  xs: 0,
};
export const IO_BOARD_COLS: Record<Breakpoint, number> = { xl: 3, lg: 2, md: 2, sm: 1, xs: 1 };

/** The widest breakpoint whose minimum is below the width; "xs" otherwise. */
export function breakpointFor(width: number, breakpoints: Record<Breakpoint, number>): Breakpoint {
  return BREAKPOINT_ORDER.find((b) => b !== 'xs' && breakpoints[b] < width) ?? 'xs';
}

/** The widgets named in the order first (unknown ids skipped), then the rest in list order. */
export function displayOrder<T extends { id: string }>(widgets: readonly T[], order: readonly string[]): T[] {
  const byId = new Map(widgets.map((w) => [w.id, w]));
  const named = order.map((id) => byId.get(id)).filter((w): w is T => w !== undefined);
  const seen = new Set(named.map((w) => w.id));
  return [...new Set(named), ...widgets.filter((w) => !seen.has(w.id))];
}

const SIZE_TEXT = /^(\d+)x(\d+)$/;

/** The size a widget takes on a grid of `cols` columns. */
export function widgetSpan(widget: WidgetDescriptor, cols: number): { w: number; h: number } {
  const sizes = widgetSizes(widget.type);
  let w = sizes.w;
  let h = sizes.h;
  const match = SIZE_TEXT.exec(widget.widgetSize ?? '');
  if (match) {
    w = Math.min(Math.max(Number(match[1]), 1), cols);
    h = Math.min(Math.max(Number(match[2]), 1), MAX_ROWS);
  }
  return { w: Math.max(sizes.minW, Math.min(w, cols)), h: Math.max(sizes.minH, Math.min(h, MAX_ROWS)) };
}

/** First-fit placement of the widgets (already in display order) on `cols` columns. */
export function placeWidgets(widgets: readonly WidgetDescriptor[], cols: number): GridItem[] {
  const rows: boolean[][] = [];
  const free = (x: number, y: number) => !rows[y]?.[x];
  const fits = (x: number, y: number, w: number, h: number) => {
    for (let r = y; r < y + h; r++) for (let c = x; c < x + w; c++) if (!free(c, r)) return false;
    return true;
  };
  const mark = (x: number, y: number, w: number, h: number) => {
    for (let r = y; r < y + h; r++) {
      rows[r] ??= new Array<boolean>(cols).fill(false);
      for (let c = x; c < x + w; c++) rows[r][c] = true;
    }
  };
  return widgets.map((widget) => {
    const sizes = widgetSizes(widget.type);
    const { w, h } = widgetSpan(widget, cols);
    let y = 0;
    let x = 0;
    for (; ; y++) {
      x = [...Array(cols - w + 1).keys()].find((c) => fits(c, y, w, h)) ?? -1;
      if (x >= 0) break;
    }
    mark(x, y, w, h);
    return { i: widget.id, x, y, w, h, minW: sizes.minW, minH: sizes.minH, maxW: cols, maxH: MAX_ROWS };
  });
}

/** Row height from the window's inner height, held between 348 and 400 px. */
export function rowHeightFor(innerHeight: number): number {
  const rows = innerHeight < 900 ? 2 : 3;
  const reserved = 20 + 20 * (rows - 1);
  const available = innerHeight * (innerHeight < 900 ? 0.82 : 0.78) - reserved;
  return Math.min(400, Math.max(348, Math.floor(available / rows)));
}

/** "<i>:<x>:<y>:<w>:<h>" of every item, sorted: equal layouts give equal signatures. */
export function layoutSignature(items: readonly Pick<GridItem, 'i' | 'x' | 'y' | 'w' | 'h'>[]): string {
  return items
    .map((it) => `${it.i}:${it.x}:${it.y}:${it.w}:${it.h}`)
    .sort()
    .join(',');
}

/** Item ids in reading order: by row, then column. */
export function orderFromItems(items: readonly Pick<GridItem, 'i' | 'x' | 'y'>[]): string[] {
  return [...items].sort((a, b) => a.y - b.y || a.x - b.x).map((it) => it.i);
}
