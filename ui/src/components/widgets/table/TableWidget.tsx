import { memo, useEffect, useMemo, useRef, useState, type RefObject } from 'react';
import { unitDisplayName } from '../../../lib/devices/metadata';
import type { DeviceRecord } from '../../../lib/groups/records';
import {
  buildTable,
  columnsPerPage,
  pagerText,
  shownCell,
  tableKind,
  tablePopoutTopics,
  tableSizeClass,
  type TableCell,
} from '../../../lib/monitoring/tables';
import { storePopoutRecord } from '../../../lib/popout/popout-names';
import { usePopouts } from '../../../lib/popout/PopoutProvider';
import { WidgetHeader } from '../WidgetHeader';
import './table.css';

// One of a unit's tables (heating, preheat, staging, cooling): parameters down, stages or
// compressors across, paged when the columns do not fit.

export interface TableWidgetProps {
  widgetId: string;
  title?: string;
  table?: string;
  topicValues: Readonly<Record<string, string | undefined>>;
  onDelete?: (widgetId: string) => void;
  device?: DeviceRecord;
  deviceIndex?: number;
  minimalHeader?: boolean;
  isInPopout?: boolean;
  unitSymbol?: string;
  requireHeatPump?: boolean;
}

const WIDTH_SETTLE_MS = 100;
const WIDTH_THRESHOLD_PX = 10;

/** The widget's width: once after layout, then on changes of more than 10 px. */
function useTableWidth(ref: RefObject<HTMLDivElement | null>) {
  const [width, setWidth] = useState<number | null>(null);
  useEffect(() => {
    const element = ref.current;
    if (!element) return;
    let last: number | null = null;
    let timer: ReturnType<typeof setTimeout> | null = null;
    let frame = 0;
    const take = () => {
      const w = element.clientWidth;
      if (w <= 0 || (last !== null && Math.abs(w - last) <= WIDTH_THRESHOLD_PX)) return;
      last = w;
      setWidth(w);
    };
    frame = requestAnimationFrame(take);
    const observer =
      typeof ResizeObserver === 'undefined'
        ? null
        : new ResizeObserver(() => {
            if (timer) clearTimeout(timer);
            timer = setTimeout(() => {
              cancelAnimationFrame(frame);
              frame = requestAnimationFrame(take);
            }, WIDTH_SETTLE_MS);
          });
    observer?.observe(element);
    return () => {
      observer?.disconnect();
      if (timer) clearTimeout(timer);
      cancelAnimationFrame(frame);
    };
  }, [ref]);
  return width;
}

function CellView({ value }: { value: TableCell }) {
  const shown = shownCell(value);
  if (shown.kind === 'split') {
    return (
      <span className="table-cell-split" title={`${shown.left} | ${shown.right}`}>
        <span className={value.mark ? `table-mark table-mark--${value.mark}` : undefined}>{shown.left}</span>
        <span className="table-cell-separator">|</span>
        <span>{shown.right}</span>
      </span>
    );
  }
  if (shown.kind === 'text') return <span>{shown.text}</span>;
  const text = value.bold ? <strong>{value.text}</strong> : value.text;
  return (
    <span>
      {text}
      {value.badges?.map((b) => (
        <span key={b} className="table-badge">
          {b}
        </span>
      ))}
    </span>
  );
}

export const TableWidget = memo(function TableWidget(props: TableWidgetProps) {
  const { widgetId, topicValues, device, isInPopout, minimalHeader } = props;
  const title = props.title ?? 'Table';
  const table = props.table ?? 'heating';
  const unitSymbol = props.unitSymbol ?? '°F';
  const requireHeatPump = props.requireHeatPump ?? false;
  const model = useMemo(
    () => buildTable(table, topicValues, unitSymbol, requireHeatPump),
    [table, topicValues, unitSymbol, requireHeatPump],
  );
  const box = useRef<HTMLDivElement>(null);
  const width = useTableWidth(box);
  const total = model.stageNames.length;
  const perPage = columnsPerPage(width, total);
  const paging = width !== null && total > perPage;
  const pages = Math.max(1, Math.ceil(total / perPage));
  const [page, setPage] = useState(0);
  const kind = tableKind(table);
  useEffect(() => setPage(0), [kind]);
  useEffect(() => {
    if (!paging) setPage(0);
    else if (page >= pages) setPage(pages - 1);
  }, [paging, page, pages]);
  const popouts = usePopouts();

  const first = paging ? page * perPage : 0;
  const columns = model.stageNames.slice(first, paging ? first + perPage : undefined);
  const pager = paging ? (
    <div className="table-pager">
      <button
        type="button"
        aria-label="Previous page"
        disabled={page === 0}
        onClick={() => setPage(page - 1)}
      >
        {'<'}
      </button>
      <span>{pagerText(page, perPage, total)}</span>
      <button
        type="button"
        aria-label="Next page"
        disabled={page >= pages - 1}
        onClick={() => setPage(page + 1)}
      >
        {'>'}
      </button>
    </div>
  ) : undefined;

  const popOut = () => {
    const record = {
      title,
      table,
      topic_titles: tablePopoutTopics(table),
      requireHeatPump,
      deviceId: device?.id,
      initialTopicValues: topicValues,
      unitSymbol,
    };
    storePopoutRecord('table', widgetId, device?.id, record, 'table');
    void popouts?.openWidgetPopup({
      widgetId,
      type: 'table',
      deviceId: device?.id,
      title,
      unitName: device?.name,
      unitAddress: device?.ip_address,
    });
  };

  const unitName = device ? unitDisplayName(device, props.deviceIndex ?? 0) : undefined;
  let body;
  if (!model.showTable) body = <p className="table-empty">{model.emptyMessage}</p>;
  else if (total === 0) body = <p className="table-loading">Loading data...</p>;
  else {
    const template = `repeat(${columns.length + 1}, minmax(0, 1fr))`;
    body = (
      <div className="table-grid" role="table" aria-label={title} style={{ gridTemplateColumns: template }}>
        <div className="table-row table-row--head" role="row">
          <span role="columnheader">Parameter</span>
          {columns.map((c) => (
            <span key={c} role="columnheader">
              {c}
            </span>
          ))}
        </div>
        {model.parameters.map((parameter, row) => (
          <div key={parameter} className="table-row" role="row">
            <span role="rowheader" className="table-parameter" title={parameter}>
              {parameter}
            </span>
            {model.cells[row].slice(first, first + columns.length).map((c, n) => (
              <span key={n} role="cell">
                <CellView value={c} />
              </span>
            ))}
          </div>
        ))}
      </div>
    );
  }

  return (
    <div className={`table-widget ${tableSizeClass(width)}`} ref={box}>
      <WidgetHeader
        title={title}
        minimalHeader={minimalHeader}
        isInPopout={isInPopout}
        deviceName={unitName}
        deviceIp={device?.ip_address}
        paginationControls={pager}
        containerWidth={width ?? undefined}
        onDelete={props.onDelete ? () => props.onDelete!(widgetId) : undefined}
        onPopOut={!isInPopout && popouts ? popOut : undefined}
      />
      {model.warningMessage && model.showTable && <p className="table-warning">{model.warningMessage}</p>}
      <div className="table-body">{body}</div>
    </div>
  );
});
