import {
  createContext,
  memo,
  useCallback,
  useContext,
  useEffect,
  useMemo,
  useRef,
  useState,
  type ComponentProps,
  type ReactNode,
  type Ref,
} from 'react';
import GridLayout, { getCompactor, useContainerWidth, type Layout } from 'react-grid-layout';
import 'react-grid-layout/css/styles.css';
import {
  breakpointFor,
  DEFAULT_BREAKPOINTS,
  DEFAULT_COLS,
  displayOrder,
  layoutSignature,
  orderFromItems,
  placeWidgets,
  rowHeightFor,
  type Breakpoint,
} from '../../lib/monitoring/grid-placement';
import type { GridItem, WidgetDescriptor } from '../../lib/monitoring/widgets';
import './widgets.css';

// The draggable and resizable grid every widget page is laid out on. Positions come
// from order and size alone; a drag or resize reports the new order and sizes after a
// short pause.

const LAYOUT_DEBOUNCE_MS = 150;
const RESIZE_OBSERVER_NOISE =
  /^ResizeObserver loop (limit exceeded|completed with undelivered notifications)\.?$/;

// Browsers report a benign ResizeObserver loop as a window error while the grid resizes.
if (typeof window !== 'undefined') {
  window.addEventListener('error', (event) => {
    if (RESIZE_OBSERVER_NOISE.test(event.message ?? '')) {
      event.stopImmediatePropagation();
      event.preventDefault();
    }
  });
}

export interface WidgetGridProps {
  widgets: readonly WidgetDescriptor[];
  renderWidget: (widget: WidgetDescriptor, index: number) => ReactNode;
  widgetOrder: readonly string[];
  setWidgetOrder: (order: string[]) => void;
  onLayoutChange?: (items: GridItem[]) => void;
  onResizeStop?: () => void;
  onDragStop?: () => void;
  containerClassName?: string;
  emptyState?: ReactNode;
  containerRef?: Ref<HTMLDivElement>;
  breakpoints?: Record<Breakpoint, number>;
  cols?: Record<Breakpoint, number>;
  isDraggable?: boolean;
  isResizable?: boolean;
  highlightedWidgetId?: string;
}

const DEFAULT_EMPTY = (
  <div className="widget-grid-empty">
    <h3 className="font-18-semibold">No widgets added yet</h3>
    <p className="font-14-regular">Add widgets to get started.</p>
  </div>
);

const compactor = getCompactor('vertical', false, false);

const resizeHandle = (_axis: unknown, ref: unknown) => (
  <span ref={ref as Ref<HTMLSpanElement>} className="custom-resize-handle" aria-label="Resize widget" />
);

type RenderWidget = (widget: WidgetDescriptor, index: number) => ReactNode;

// The tiles' contents come through a context, so that a render of the page for new values
// alone redraws the widgets and leaves the grid's items, drag and resize handling alone.
const RenderWidgetContext = createContext<RenderWidget>(() => null);

function TileContent({ widget, index }: { widget: WidgetDescriptor; index: number }) {
  return useContext(RenderWidgetContext)(widget, index);
}

type GridProps = ComponentProps<typeof GridLayout>;

interface GridBodyProps {
  width: number;
  layout: Layout;
  ordered: readonly WidgetDescriptor[];
  gridConfig: GridProps['gridConfig'];
  dragConfig: GridProps['dragConfig'];
  resizeConfig: GridProps['resizeConfig'];
  highlightedWidgetId?: string;
  onLayoutChange: (next: Layout) => void;
  onDragStop: () => void;
  onResizeStop: () => void;
}

const GridBody = memo(function GridBody(props: GridBodyProps) {
  const { ordered, highlightedWidgetId } = props;
  return (
    <GridLayout
      width={props.width}
      layout={props.layout}
      gridConfig={props.gridConfig}
      dragConfig={props.dragConfig}
      resizeConfig={props.resizeConfig}
      compactor={compactor}
      autoSize
      onLayoutChange={props.onLayoutChange}
      onDragStop={props.onDragStop}
      onResizeStop={props.onResizeStop}
    >
      {ordered.map((widget, index) => (
        <div
          key={widget.id}
          className={`widget-tile${widget.id === highlightedWidgetId ? ' widget-tile--just-added' : ''}`}
          data-type={widget.type}
          data-widget-id={widget.id}
        >
          <TileContent widget={widget} index={index} />
        </div>
      ))}
    </GridLayout>
  );
});

export function WidgetGrid({
  widgets,
  renderWidget,
  widgetOrder,
  setWidgetOrder,
  onLayoutChange,
  onResizeStop,
  onDragStop,
  containerClassName = 'widget-container monitoring-grid',
  emptyState = DEFAULT_EMPTY,
  containerRef,
  breakpoints = DEFAULT_BREAKPOINTS,
  cols = DEFAULT_COLS,
  isDraggable = true,
  isResizable = true,
  highlightedWidgetId,
}: WidgetGridProps) {
  const { width, containerRef: measured, mounted } = useContainerWidth();
  const [rowHeight] = useState(() => rowHeightFor(window.innerHeight));
  const ordered = useMemo(() => displayOrder(widgets, widgetOrder), [widgets, widgetOrder]);
  const columns = cols[breakpointFor(width, breakpoints)];
  const layout = useMemo(() => placeWidgets(ordered, columns), [ordered, columns]);
  const signature = useRef(layoutSignature(layout));
  const pending = useRef<ReturnType<typeof setTimeout> | null>(null);
  useEffect(() => {
    signature.current = layoutSignature(layout);
  }, [layout]);
  useEffect(() => () => void (pending.current && clearTimeout(pending.current)), []);

  // The handlers keep their identity and act on the latest props: set while rendering,
  // since the grid reports a new layout from its own effects, before this one's run.
  const latest = useRef({ layout, setWidgetOrder, onLayoutChange, onDragStop, onResizeStop });
  latest.current = { layout, setWidgetOrder, onLayoutChange, onDragStop, onResizeStop };
  const report = useCallback((next: Layout) => {
    if (pending.current) clearTimeout(pending.current);
    const { layout: placed } = latest.current;
    const items = next.map((it) => ({
      ...placed.find((l) => l.i === it.i)!,
      x: it.x,
      y: it.y,
      w: it.w,
      h: it.h,
    }));
    pending.current = setTimeout(() => {
      pending.current = null;
      const sig = layoutSignature(items);
      if (sig === signature.current) return;
      signature.current = sig;
      latest.current.setWidgetOrder(orderFromItems(items));
      latest.current.onLayoutChange?.(items);
    }, LAYOUT_DEBOUNCE_MS);
  }, []);
  const dragStopped = useCallback(() => latest.current.onDragStop?.(), []);
  const resizeStopped = useCallback(() => latest.current.onResizeStop?.(), []);

  // The grid's settings keep their identity between renders, so that a render for new
  // values alone leaves the grid's items, drag and resize handling as they are.
  const gridConfig = useMemo(
    () => ({
      cols: columns,
      rowHeight,
      margin: [20, 20] as const,
      containerPadding: [10, 10] as const,
      maxRows: Infinity,
    }),
    [columns, rowHeight],
  );
  const dragConfig = useMemo(
    () => ({
      enabled: isDraggable,
      handle: '.widget-header',
      cancel: "button, input, [role='button'], svg, .widget-controls",
      bounded: true,
    }),
    [isDraggable],
  );
  const resizeConfig = useMemo(
    () => ({ enabled: isResizable, handles: ['se'] as const, handleComponent: resizeHandle }),
    [isResizable],
  );

  const setRef = (node: HTMLDivElement | null) => {
    (measured as { current: HTMLDivElement | null }).current = node;
    if (typeof containerRef === 'function') containerRef(node);
    else if (containerRef) (containerRef as { current: HTMLDivElement | null }).current = node;
  };

  // The empty state keeps the measured container: a page whose widgets arrive later (the
  // Custom tab, the boards) would otherwise lay them out at the default width.
  if (widgets.length === 0)
    return (
      <div className={containerClassName} ref={setRef}>
        {emptyState}
      </div>
    );
  return (
    <div className={containerClassName} ref={setRef}>
      {mounted && width > 0 && (
        <RenderWidgetContext.Provider value={renderWidget}>
          <GridBody
            width={width}
            layout={layout}
            ordered={ordered}
            gridConfig={gridConfig}
            dragConfig={dragConfig}
            resizeConfig={resizeConfig}
            highlightedWidgetId={highlightedWidgetId}
            onLayoutChange={report}
            onDragStop={dragStopped}
            onResizeStop={resizeStopped}
          />
        </RenderWidgetContext.Provider>
      )}
    </div>
  );
}
