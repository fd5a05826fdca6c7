import { useEffect, useMemo, useState } from 'react';
import { HistoricalGraphWidget } from '../../components/widgets/historical-graph/HistoricalGraphWidget';
import {
  PopoutLoadError,
  loadPopoutSeries,
  readQueryRecord,
  type HistoricalQueryRecord,
} from '../../components/widgets/historical-graph/historical-popout';
import type {
  HistoricalSeries,
  ZoomWindow,
} from '../../components/widgets/historical-graph/historical-series';
import { invoke } from '../../lib/bridge';
import { isTextField } from '../../utils/text-field';

// A historical graph in its pop-out window: queried once from the record the main page
// handed over, drawn with that record's display settings; Ctrl or Cmd with R resets its zoom.

const TAG = '[PopupEntry]';
const FAILED = "Couldn't load this graph. Close it and reopen it from Trend Logs.";

export function HistoricalPopup({
  widgetId,
  config,
  addressDeviceId,
  deviceName,
}: {
  widgetId: string;
  config: Record<string, unknown>;
  addressDeviceId: string | null;
  deviceName: string;
}) {
  const record = useMemo<HistoricalQueryRecord | null>(() => readQueryRecord(config), [config]);
  const columnsKey = record?.columnNames.join('\n') ?? '';
  const [data, setData] = useState<{ series: HistoricalSeries; window: ZoomWindow } | null>(null);
  const [failed, setFailed] = useState(false);
  const [resetCounter, setResetCounter] = useState(0);

  useEffect(() => {
    if (!record) return;
    if (record.columnNames.length === 0) {
      console.warn(`${TAG} No columns to query for historical graph`);
      return;
    }
    let live = true;
    loadPopoutSeries(record, addressDeviceId, invoke, Date.now()).then(
      (loaded) => {
        if (!live) return;
        setFailed(false);
        setData(loaded);
      },
      (error: unknown) => {
        if (error instanceof PopoutLoadError) console.error(`${TAG} ${error.message}`);
        else console.error(`${TAG} Failed to load historical graph data:`, error);
        if (live) setFailed(true);
      },
    );
    return () => {
      live = false;
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [widgetId, addressDeviceId, columnsKey]);

  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (!(e.ctrlKey || e.metaKey) || e.key.toLowerCase() !== 'r' || isTextField(e.target)) return;
      e.preventDefault();
      setResetCounter((n) => n + 1);
    };
    window.addEventListener('keydown', onKey, true);
    return () => window.removeEventListener('keydown', onKey, true);
  }, []);

  if (!record || !data)
    return failed ? (
      <div className="widget-loading-overlay" role="alert">
        <span className="widget-loading-text">{FAILED}</span>
      </div>
    ) : (
      <div className="widget-loading-overlay">
        <div className="widget-loading-spinner" />
        <span className="widget-loading-text">Loading historical data...</span>
      </div>
    );

  return (
    <HistoricalGraphWidget
      widgetId={widgetId}
      title={record.title}
      points={record.columnNames}
      series={data.series}
      loading={false}
      breakGaps={record.breakLargeGaps}
      syncZoom={false}
      temperature={record.temperatureColumns}
      difference={record.temperatureDifferenceColumns}
      zoom={null}
      range={data.window}
      resetCounter={resetCounter}
      deviceId={record.deviceId ?? addressDeviceId ?? undefined}
      deviceName={deviceName}
      deviceIp={record.ipAddress ?? undefined}
      onZoom={() => {}}
      isInPopout
      initialYRange={record.customYRange}
      displayInCelsius={record.displayInCelsius}
      use24HourTime={record.use24HourTime}
      hideTooltip={record.hideTooltip}
    />
  );
}
