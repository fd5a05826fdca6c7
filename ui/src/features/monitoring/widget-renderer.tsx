import { useMemo, type ReactNode } from 'react';
import { DashboardWidget } from '../../components/widgets/DashboardWidget';
import { EnvelopeWidget } from '../../components/widgets/envelope/EnvelopeWidget';
import { GraphWidget } from '../../components/widgets/graph/GraphWidget';
import { IOBoardWidget } from '../../components/widgets/io-board/IOBoardWidget';
import { PsychChartWidget } from '../../components/widgets/psych-chart/PsychChartWidget';
import { TableWidget } from '../../components/widgets/table/TableWidget';
import { WidgetHeader } from '../../components/widgets/WidgetHeader';
import { findPointByTitle } from '../../lib/catalogue';
import { useCapturedSeries } from '../../lib/graph-capture/GraphDataCacheProvider';
import { readTopicValues, type TopicValueSource } from '../../lib/live/topic-values';
import { useTopicSlice } from '../../lib/live/useTopicValues';
import type { DeviceRecord } from '../../lib/groups/records';
import { boardConfigFor, type BoardPointInfo } from '../../lib/monitoring/io-board';
import type { WidgetDescriptor } from '../../lib/monitoring/widgets';

// One widget of a monitoring tab by its type. A widget follows the page unit's values
// itself (a dashboard cell by cell, others by the tab's topics, a graph by its captured
// series), so that new values re-render the widgets that show them and not the page.

export interface RenderContext {
  device?: DeviceRecord;
  deviceIndex: number;
  /** The page unit, whose values and captured series the widgets show. */
  deviceId: string;
  values: TopicValueSource;
  /** The tab's topics, the same list while the tab's widgets stay the same. */
  topics: readonly string[];
  unitSymbol: string;
  use24h: boolean;
  fullPointInfo: BoardPointInfo | null;
  hasKx5rn: boolean;
  /** Re-creates charts drawn in theme colours when the theme changes. */
  theme?: string;
}

export interface WidgetHandlers {
  /** A widget's own save; absent: the widget offers no edit. */
  update?: (next: WidgetDescriptor) => void;
  remove?: (widgetId: string) => void;
  /** Dashboards are edited only where the page allows it. */
  editable?: boolean;
  onSubscribeTopics?: (topics: string[]) => void;
  /** The title a widget shows when it has none, by its position. */
  index?: number;
}

const capital = (t: string) => t.charAt(0).toUpperCase() + t.slice(1);

const NO_TOPICS: readonly string[] = [];

export function renderMonitoringWidget(
  widget: WidgetDescriptor,
  ctx: RenderContext,
  handlers: WidgetHandlers = {},
): ReactNode {
  return <MonitoringWidget widget={widget} ctx={ctx} handlers={handlers} />;
}

/** Widgets that compute from several of the tab's values at once. */
const followsTab = (widget: WidgetDescriptor) =>
  widget.type === 'psychChart' ||
  widget.id === 'psych-chart' ||
  widget.type === 'envelope' ||
  widget.type === 'table';

function MonitoringWidget({
  widget,
  ctx,
  handlers,
}: {
  widget: WidgetDescriptor;
  ctx: RenderContext;
  handlers: WidgetHandlers;
}) {
  const { update, remove, index = 0 } = handlers;
  const device = ctx.device;
  const values = useTopicSlice(ctx.values, followsTab(widget) ? ctx.topics : NO_TOPICS);
  const graphTitles = widget.type === 'graph' ? widget.topic_titles : undefined;
  const captured = useMemo(() => canonicalTitles(graphTitles ?? []), [graphTitles]);
  const series = useCapturedSeries(ctx.deviceId, captured);
  if (widget.type === 'psychChart' || widget.id === 'psych-chart') {
    return (
      <PsychChartWidget
        widgetId={widget.id}
        title={widget.title || 'Psychrometric Chart'}
        topicValues={values}
        onDelete={remove}
        device={device}
        deviceName={device?.name}
        deviceIp={device?.ip_address}
        unitSymbol={ctx.unitSymbol}
      />
    );
  }
  if (widget.type === 'graph') {
    const titles = widget.topic_titles ?? [];
    return (
      <GraphWidget
        key={`${device?.id ?? ''}:${ctx.theme ?? ''}`}
        widgetIndex={widget.id}
        title={widget.title || `Graph ${index + 1}`}
        topicTitles={titles}
        series={series}
        readSharedValues={() => readTopicValues(ctx.values, ctx.topics)}
        device={device}
        deviceName={device?.name}
        deviceIp={device?.ip_address}
        use24h={ctx.use24h}
        unitSymbol={ctx.unitSymbol}
        onSave={update ? (_id, values) => update({ ...widget, ...values }) : undefined}
        onDelete={remove}
      />
    );
  }
  if (widget.type === 'envelope') {
    return (
      <EnvelopeWidget
        widgetId={widget.id}
        title={widget.title || 'Envelope'}
        circuit={widget.circuit ?? 'A'}
        envelopeName={widget.envelopeName}
        deviceId={device?.id}
        deviceName={device?.name}
        deviceIp={device?.ip_address}
        topicValues={values}
        unitSymbol={ctx.unitSymbol}
        onSubscribeTopics={handlers.onSubscribeTopics}
        onSave={
          update
            ? (_id, save) =>
                update({
                  ...widget,
                  title: save.title,
                  circuit: save.circuit,
                  envelopeName: save.envelopeName,
                })
            : undefined
        }
        onDelete={remove}
      />
    );
  }
  if (widget.type === 'table') {
    return (
      <TableWidget
        widgetId={widget.id}
        title={widget.title}
        table={widget.table}
        requireHeatPump={widget.requireHeatPump}
        topicValues={values}
        device={device}
        deviceIndex={ctx.deviceIndex}
        unitSymbol={ctx.unitSymbol}
        onDelete={remove}
      />
    );
  }
  if (widget.type === 'ioboard') {
    const boardType = widget.boardType ?? 'powerComm';
    const boardNumber = widget.boardNumber ?? '1';
    return (
      <IOBoardWidget
        widgetId={widget.id}
        boardType={boardType}
        boardNumber={boardNumber}
        boardConfig={boardConfigFor(ctx.fullPointInfo, boardType, boardNumber)}
        device={device}
        deviceIndex={ctx.deviceIndex}
        fullPointInfo={ctx.fullPointInfo}
        hasKx5rn={ctx.hasKx5rn}
        onDelete={remove}
        onSave={
          update
            ? (_id, board) =>
                update({
                  ...widget,
                  boardType: board.boardType,
                  boardNumber: board.boardNumber,
                  title: `${capital(board.boardType)} Board ${board.boardNumber}`,
                })
            : undefined
        }
      />
    );
  }
  if (widget.type === 'dashboard') {
    return (
      <DashboardWidget
        widgetId={widget.id}
        initialTitle={widget.title || `Dashboard ${index + 1}`}
        initialRows={widget.rows}
        initialTopicTitles={widget.topic_titles}
        device={device}
        deviceIndex={ctx.deviceIndex}
        topicValues={ctx.values}
        editable={handlers.editable ?? false}
        unitSymbol={ctx.unitSymbol}
        onDelete={remove}
        onSave={
          update
            ? (_id, save) =>
                update({ ...widget, title: save.title, rows: save.rows, topic_titles: save.topic_titles })
            : undefined
        }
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
