import type { ReactNode } from 'react';
import { DashboardWidget } from '../../components/widgets/DashboardWidget';
import { GraphWidget } from '../../components/widgets/graph/GraphWidget';
import { WidgetHeader } from '../../components/widgets/WidgetHeader';
import { findPointByTitle } from '../../lib/catalogue';
import type { DeviceRecord } from '../../lib/groups/records';
import type { SeriesMap } from '../../lib/monitoring/graph-data';
import type { WidgetDescriptor } from '../../lib/monitoring/widgets';

// One widget of a monitoring tab by its type. Kinds that have no view of their own yet
// show their title in a plain box.

export interface RenderContext {
  device?: DeviceRecord;
  deviceIndex: number;
  values: Readonly<Record<string, string | undefined>>;
  unitSymbol: string;
  use24h: boolean;
  seriesFor: (titles: readonly string[]) => SeriesMap;
}

export function renderMonitoringWidget(
  widget: WidgetDescriptor,
  ctx: RenderContext,
  update: (next: WidgetDescriptor) => void,
  options: { editable?: boolean } = {},
): ReactNode {
  if (widget.type === 'dashboard') {
    return (
      <DashboardWidget
        widgetId={widget.id}
        initialTitle={widget.title}
        initialRows={widget.rows}
        initialTopicTitles={widget.topic_titles}
        device={ctx.device}
        deviceIndex={ctx.deviceIndex}
        topicValues={ctx.values}
        editable={options.editable ?? false}
        unitSymbol={ctx.unitSymbol}
        onSave={(_id, save) =>
          update({ ...widget, title: save.title, rows: save.rows, topic_titles: save.topic_titles })
        }
      />
    );
  }
  if (widget.type === 'graph' && widget.id !== 'psych-chart') {
    const titles = widget.topic_titles ?? [];
    return (
      <GraphWidget
        widgetIndex={widget.id}
        title={widget.title}
        topicTitles={titles}
        sessionData={ctx.seriesFor(titles)}
        sharedTopicValues={ctx.values}
        device={ctx.device}
        deviceName={ctx.device?.name}
        deviceIp={ctx.device?.ip_address}
        use24h={ctx.use24h}
        unitSymbol={ctx.unitSymbol}
        onSave={(_id, values) => update({ ...widget, ...values })}
      />
    );
  }
  return (
    <div className="widget-placeholder">
      <WidgetHeader title={widget.title} />
    </div>
  );
}

export const canonicalTitles = (titles: readonly string[]) =>
  titles.map((t) => findPointByTitle(t)?.title).filter((t): t is string => !!t);
