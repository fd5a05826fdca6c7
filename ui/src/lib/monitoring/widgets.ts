// The widget descriptor every monitoring page lays out, and the sizes of each type.

export type WidgetType = 'graph' | 'dashboard' | 'envelope' | 'psychChart' | 'ioboard' | 'table';

export type DashboardRow =
  { type: 'single'; topic: string } | { type: 'dual'; title: string; topics: [string, string] };

export interface WidgetDescriptor {
  id: string;
  type: WidgetType | string;
  title: string;
  /** "<columns>x<rows>"; absent for the type's default. */
  widgetSize?: string;
  topic_titles?: string[];
  rows?: DashboardRow[];
  circuit?: string;
  envelopeName?: string;
  boardType?: string;
  boardNumber?: string;
  table?: string;
  sourceDeviceId?: string;
}

export interface GridItem {
  i: string;
  x: number;
  y: number;
  w: number;
  h: number;
  minW: number;
  minH: number;
  maxW: number;
  maxH: number;
}

const SIZES: Record<string, { w: number; h: number; minW: number; minH: number }> = {
  graph: { w: 2, h: 2, minW: 1, minH: 1 },
  dashboard: { w: 1, h: 2, minW: 1, minH: 1 },
  table: { w: 1, h: 2, minW: 1, minH: 1 },
  psychChart: { w: 1, h: 2, minW: 1, minH: 2 },
  envelope: { w: 1, h: 1, minW: 1, minH: 1 },
  ioboard: { w: 1, h: 1, minW: 1, minH: 1 },
};
const OTHER = { w: 1, h: 1, minW: 1, minH: 1 };

export const widgetSizes = (type: string) => SIZES[type] ?? OTHER;
export const MAX_ROWS = 12;
