import { memo, useCallback, useMemo, useState } from 'react';
import { unitDisplayName } from '../../lib/devices/metadata';
import { readTopicValues, type TopicValueSource } from '../../lib/live/topic-values';
import { LiveText } from '../../lib/live/LiveText';
import { useTopicValue } from '../../lib/live/useTopicValues';
import { dashboardPoint, pointDisplay } from '../../lib/monitoring/dashboard-values';
import { widgetTitles } from '../../lib/monitoring/topic-sets';
import type { DashboardRow, WidgetDescriptor } from '../../lib/monitoring/widgets';
import { storePopoutRecord } from '../../lib/popout/popout-names';
import { usePopouts } from '../../lib/popout/PopoutProvider';
import type { DeviceRecord } from '../../lib/groups/records';
import { WidgetConfigModal } from './WidgetConfigModal';
import { WidgetHeader } from './WidgetHeader';

// A list of live values of one unit: one point per row, or a caption over two related
// points (typically a value and its setpoint). A row's value text follows its own points
// outside React, so a new value rewrites that text alone; a row's tooltip (caption and
// value) is only written while the pointer is over it.

export interface DashboardSave {
  title: string;
  rows: DashboardRow[];
  topic_titles: string[];
}

export interface DashboardWidgetProps {
  widgetId: string;
  initialTitle?: string;
  initialRows?: DashboardRow[];
  initialTopicTitles?: string[];
  device?: DeviceRecord;
  deviceIndex?: number;
  topicValues: TopicValueSource;
  onSave?: (widgetId: string, save: DashboardSave) => void;
  onDelete?: (widgetId: string) => void;
  minimalHeader?: boolean;
  isInPopout?: boolean;
  editable?: boolean;
  unitSymbol?: string;
}

function rowsOf(rows: DashboardRow[] | undefined, titles: string[] | undefined): DashboardRow[] {
  if (rows && rows.length > 0) return rows;
  return (titles ?? []).map((topic) => ({ type: 'single', topic }));
}

type Point = ReturnType<typeof dashboardPoint>;

const shown = (point: Point, raw: string | undefined, symbol: string) =>
  pointDisplay(point, point ? { [point.topic]: raw } : {}, symbol);

/** A row's point: its caption, its topic and the unit it is shown in. */
function useRowPoint(pointTitle: string, symbol: string) {
  const point = dashboardPoint(pointTitle);
  const unit = pointDisplay(point, {}, symbol).unit;
  return { point, caption: point?.title ?? pointTitle, topic: point?.topic, unit };
}

/** The title to set: none until the pointer enters, then kept current while it stays. */
function useHoverTitle() {
  const [hovered, setHovered] = useState(false);
  const handlers = { onPointerEnter: () => setHovered(true), onPointerLeave: () => setHovered(false) };
  return { hovered, handlers };
}

interface RowProps {
  source: TopicValueSource;
  symbol: string;
}

const SingleRow = memo(function SingleRow({ source, symbol, title }: RowProps & { title: string }) {
  const { point, caption, topic, unit } = useRowPoint(title, symbol);
  const keys = useMemo(() => [topic], [topic]);
  const format = useCallback(
    ([raw]: readonly (string | undefined)[]) => shown(point, raw, symbol).text,
    [point, symbol],
  );
  const { hovered, handlers } = useHoverTitle();
  const hoveredRaw = useTopicValue(source, hovered ? topic : undefined);
  return (
    <div
      className="dashboard-row"
      data-caption={caption}
      title={hovered ? `${caption}: ${format([hoveredRaw])} ${unit}`.trim() : undefined}
      {...handlers}
    >
      <span className="dashboard-caption">{caption}</span>
      <span className="dashboard-value" data-topic={topic}>
        <LiveText source={source} keys={keys} format={format} />
        {unit && <span className="dashboard-unit"> {unit}</span>}
      </span>
    </div>
  );
});

const DualRow = memo(function DualRow({
  source,
  symbol,
  title,
  first,
  second,
}: RowProps & { title: string; first: string; second: string }) {
  const a = useRowPoint(first, symbol);
  const b = useRowPoint(second, symbol);
  const keys = useMemo(() => [a.topic, b.topic], [a.topic, b.topic]);
  const format = useCallback(
    ([rawA, rawB]: readonly (string | undefined)[]) =>
      `${shown(a.point, rawA, symbol).text}${a.unit} | ${shown(b.point, rawB, symbol).text}${b.unit}`,
    [a.point, a.unit, b.point, b.unit, symbol],
  );
  const { hovered, handlers } = useHoverTitle();
  const hoveredA = useTopicValue(source, hovered ? a.topic : undefined);
  const hoveredB = useTopicValue(source, hovered ? b.topic : undefined);
  return (
    <div
      className="dashboard-row dashboard-row--dual"
      data-caption={title}
      title={hovered ? `${title}: ${format([hoveredA, hoveredB])}` : undefined}
      {...handlers}
    >
      <span className="dashboard-caption">{title}</span>
      <LiveText className="dashboard-value" source={source} keys={keys} format={format} />
    </div>
  );
});

/** The topics of a dashboard's rows. */
function rowTopics(rows: readonly DashboardRow[]): string[] {
  const titles = rows.flatMap((r) => (r.type === 'dual' ? r.topics : [r.topic]));
  return [...new Set(titles.flatMap((t) => dashboardPoint(t)?.topic ?? []))];
}

export const DashboardWidget = memo(function DashboardWidget(props: DashboardWidgetProps) {
  const { widgetId, device, topicValues, editable = true, isInPopout, minimalHeader } = props;
  const title = props.initialTitle ?? 'Dashboard';
  const rows = useMemo(
    () => rowsOf(props.initialRows, props.initialTopicTitles),
    [props.initialRows, props.initialTopicTitles],
  );
  const [editing, setEditing] = useState(false);
  const popouts = usePopouts();
  const symbol = props.unitSymbol ?? '°F';

  const popOut = () => {
    const descriptor: WidgetDescriptor = { id: widgetId, type: 'dashboard', title, rows };
    const topic_titles = widgetTitles(descriptor);
    props.onSave?.(widgetId, { title, rows, topic_titles });
    // The values are in the user's unit, which the record names for the pop-out.
    const record = {
      title,
      rows,
      topic_titles,
      deviceId: device?.id,
      initialTopicValues: readTopicValues(topicValues, rowTopics(rows)),
      unitSymbol: symbol,
    };
    storePopoutRecord('dashboard', widgetId, device?.id, record, 'dashboard');
    void popouts?.openWidgetPopup({
      widgetId,
      type: 'dashboard',
      deviceId: device?.id,
      title,
      unitName: device?.name,
      unitAddress: device?.ip_address,
    });
  };

  const save = (values: { title: string; topic_titles: string[] }) => {
    const dual = rows.filter((r) => r.type === 'dual');
    const next: DashboardRow[] = [
      ...dual,
      ...values.topic_titles.map((topic) => ({ type: 'single' as const, topic })),
    ];
    props.onSave?.(widgetId, { title: values.title, rows: next, topic_titles: values.topic_titles });
    setEditing(false);
  };

  const unitName = device ? unitDisplayName(device, props.deviceIndex ?? 0) : undefined;

  return (
    <div className="dashboard-widget">
      <WidgetHeader
        title={title}
        minimalHeader={minimalHeader}
        isInPopout={isInPopout}
        deviceName={unitName}
        deviceIp={device?.ip_address}
        onEdit={editable && props.onSave ? () => setEditing(true) : undefined}
        onDelete={props.onDelete ? () => props.onDelete!(widgetId) : undefined}
        onPopOut={!isInPopout && popouts ? popOut : undefined}
      />
      <div className="dashboard-rows">
        {rows.length === 0 ? (
          <p className="dashboard-empty">
            {editable ? 'Press the Edit Icon to Select Data' : 'No data configured'}
          </p>
        ) : (
          rows.map((row, n) =>
            row.type === 'dual' ? (
              <DualRow
                key={n}
                source={topicValues}
                symbol={symbol}
                title={row.title}
                first={row.topics[0]}
                second={row.topics[1]}
              />
            ) : (
              <SingleRow key={n} source={topicValues} symbol={symbol} title={row.topic} />
            ),
          )
        )}
      </div>
      {editing && (
        <WidgetConfigModal
          type="dashboard"
          mode="edit"
          initialValues={{ title, topic_titles: rows.flatMap((r) => (r.type === 'single' ? [r.topic] : [])) }}
          onSubmit={save}
          onCancel={() => setEditing(false)}
        />
      )}
    </div>
  );
});
