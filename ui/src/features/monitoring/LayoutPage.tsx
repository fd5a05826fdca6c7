import { useCallback, useEffect, useState, type ReactNode } from 'react';
import { WidgetGrid } from '../../components/widgets/WidgetGrid';
import type { Breakpoint } from '../../lib/monitoring/grid-placement';
import {
  loadMonitoringLayout,
  saveMonitoringLayout,
  type LayoutKind,
} from '../../lib/monitoring/layout-memory';
import type { GridItem, WidgetDescriptor } from '../../lib/monitoring/widgets';

// A fixed tab: its default widgets on the grid, laid out as this unit last left them.

export function LayoutPage({
  deviceId,
  kind,
  defaults,
  renderWidget,
  empty,
  breakpoints,
  cols,
}: {
  deviceId: string;
  kind: LayoutKind;
  defaults: readonly WidgetDescriptor[];
  renderWidget: (widget: WidgetDescriptor, update: (next: WidgetDescriptor) => void) => ReactNode;
  empty: [string, string];
  breakpoints?: Record<Breakpoint, number>;
  cols?: Record<Breakpoint, number>;
}) {
  const [layout, setLayout] = useState(() => loadMonitoringLayout(deviceId, kind, defaults));
  useEffect(() => setLayout(loadMonitoringLayout(deviceId, kind, defaults)), [deviceId, kind, defaults]);
  const setWidgetOrder = useCallback(
    (order: string[]) => setLayout((l) => ({ ...l, widgetOrder: order })),
    [],
  );
  const onLayoutChange = useCallback(
    (items: GridItem[]) => setLayout((l) => saveMonitoringLayout(deviceId, kind, l.widgets, items)),
    [deviceId, kind],
  );
  // A widget's own save changes the page's copy only; the stored layout keeps the default.
  const update = useCallback(
    (next: WidgetDescriptor) =>
      setLayout((l) => ({ ...l, widgets: l.widgets.map((w) => (w.id === next.id ? next : w)) })),
    [],
  );
  return (
    <WidgetGrid
      widgets={layout.widgets}
      widgetOrder={layout.widgetOrder}
      setWidgetOrder={setWidgetOrder}
      onLayoutChange={onLayoutChange}
      renderWidget={(widget) => renderWidget(widget, update)}
      breakpoints={breakpoints}
      cols={cols}
      emptyState={
        <div className="widget-grid-empty">
          <h3 className="font-18-semibold">{empty[0]}</h3>
          <p className="font-14-regular">{empty[1]}</p>
        </div>
      }
    />
  );
}
