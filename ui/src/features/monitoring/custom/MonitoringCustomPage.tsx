import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { WidgetGrid } from '../../../components/widgets/WidgetGrid';
import { emitPageEvent } from '../../../lib/bridge';
import type { DeviceRecord, GroupRecord } from '../../../lib/groups/records';
import { orderFromItems } from '../../../lib/monitoring/grid-placement';
import {
  newWidgetId,
  readMonitoringPreset,
  writeMonitoringPreset,
} from '../../../lib/monitoring/monitoring-preset';
import { ioBoardChoices } from '../../../lib/monitoring/widget-kinds';
import type { GridItem, WidgetDescriptor } from '../../../lib/monitoring/widgets';
import { usePopoutHistory } from '../../../lib/popout/PopoutProvider';
import { renderMonitoringWidget, type RenderContext } from '../widget-renderer';
import { AddWidgetPicker, type NewWidget } from './AddWidgetPicker';
import { saveMonitoringPreset } from './preset-commands';
import { TransferWidgetsModal } from './TransferWidgetsModal';
import './custom.css';

// The Custom tab: widgets the operator composes for one unit, kept in the unit record's
// monitoring preset and saved after every change; the record is the only store, so the
// page rebuilds from it after each groups reload.

const TAG = '[MonitoringCustomPage]';
const SCROLL_AFTER_MS = 150;
const HIGHLIGHT_MS = 2500;

const capital = (t: string) => t.charAt(0).toUpperCase() + t.slice(1);

export interface CustomPageProps {
  deviceId: string;
  device?: DeviceRecord;
  groups: readonly GroupRecord[];
  ctx: RenderContext;
  addOpen: boolean;
  setAddOpen: (open: boolean) => void;
  transferOpen: boolean;
  setTransferOpen: (open: boolean) => void;
}

export function MonitoringCustomPage(props: CustomPageProps) {
  const { deviceId, device, groups, ctx, addOpen, setAddOpen, transferOpen, setTransferOpen } = props;
  const history = usePopoutHistory();
  const presetText = JSON.stringify(device?.monitoring_preset ?? null);
  const [state, setState] = useState<{ widgets: WidgetDescriptor[]; order: string[] }>({
    widgets: [],
    order: [],
  });
  const [highlighted, setHighlighted] = useState<string | undefined>();
  const normalised = useRef(new Set<string>());
  const grid = useRef<HTMLDivElement>(null);

  const save = useCallback(
    async (widgets: readonly WidgetDescriptor[], order: readonly string[]) => {
      if (!deviceId) return;
      try {
        await saveMonitoringPreset(deviceId, writeMonitoringPreset(widgets, order));
        emitPageEvent('groups:refresh');
      } catch (error) {
        console.error(`${TAG} save_monitoring_preset failed:`, error);
      }
    },
    [deviceId],
  );

  // Rebuilt whenever the unit or its saved preset changes.
  useEffect(() => {
    if (!device) {
      setState({ widgets: [], order: [] });
      return;
    }
    const read = readMonitoringPreset(JSON.parse(presetText));
    setState({ widgets: read.widgets, order: read.order });
    if (read.psychChartsWithoutId && !normalised.current.has(deviceId)) {
      normalised.current.add(deviceId);
      saveMonitoringPreset(deviceId, writeMonitoringPreset(read.widgets, read.order)).then(
        () => {
          console.info(`${TAG} Normalized legacy preset format to unified schema`);
          emitPageEvent('groups:refresh');
        },
        (error: unknown) => console.error(`${TAG} Failed to normalize preset format:`, error),
      );
    }
  }, [device, deviceId, presetText]);

  const change = useCallback(
    (widgets: WidgetDescriptor[], order: string[]) => {
      setState({ widgets, order });
      void save(widgets, order);
    },
    [save],
  );

  const add = (made: NewWidget) => {
    const id = newWidgetId();
    const widget: WidgetDescriptor = {
      id,
      title: made.title,
      type: made.type,
      sourceDeviceId: deviceId,
      ...(made.type === 'graph' || made.type === 'dashboard' ? { topic_titles: made.topic_titles } : {}),
      ...(made.type === 'envelope' ? { circuit: made.circuit ?? 'A' } : {}),
      ...(made.type === 'ioboard' ? { boardType: made.boardType, boardNumber: made.boardNumber } : {}),
    };
    setAddOpen(false);
    setHighlighted(id);
    change([...state.widgets, widget], [...state.order, id]);
  };

  useEffect(() => {
    if (!highlighted) return;
    const scroll = setTimeout(() => {
      grid.current
        ?.querySelector(`[data-widget-id="${CSS.escape(highlighted)}"]`)
        ?.scrollIntoView({ behavior: 'smooth', block: 'nearest' });
    }, SCROLL_AFTER_MS);
    const clear = setTimeout(() => setHighlighted(undefined), HIGHLIGHT_MS);
    return () => {
      clearTimeout(scroll);
      clearTimeout(clear);
    };
  }, [highlighted]);

  const edit = (next: WidgetDescriptor) => {
    const widgets = state.widgets.map((w) => {
      if (w.id !== next.id) return w;
      if (w.type === 'envelope' && next.circuit !== undefined)
        return { ...w, title: next.title, circuit: next.circuit, envelopeName: next.envelopeName };
      if (w.type === 'ioboard' && (next.boardType !== undefined || next.boardNumber !== undefined)) {
        const boardType = next.boardType ?? w.boardType;
        const boardNumber = next.boardNumber ?? w.boardNumber;
        return {
          ...w,
          boardType,
          boardNumber,
          ...(next.boardType ? { title: `${capital(next.boardType)} Board ${boardNumber}` } : {}),
        };
      }
      return { ...w, ...next };
    });
    change(widgets, state.order);
  };

  const remove = (widgetId: string) => {
    history.unregister(widgetId, deviceId);
    change(
      state.widgets.filter((w) => w.id !== widgetId),
      state.order.filter((id) => id !== widgetId),
    );
  };

  const onLayoutChange = (items: GridItem[]) => {
    const order = orderFromItems(items);
    const sizes = new Map(items.map((it) => [it.i, `${it.w}x${it.h}`]));
    let resized = false;
    const widgets = state.widgets.map((w) => {
      const size = sizes.get(w.id);
      if (!size || size === w.widgetSize) return w;
      resized = true;
      return { ...w, widgetSize: size };
    });
    const reordered = order.join('\n') !== state.order.join('\n');
    if (resized || reordered) change(widgets, order);
  };

  const allDevices = useMemo(() => groups.flatMap((g) => g.devices), [groups]);
  const unitOf = (w: WidgetDescriptor) =>
    (w.sourceDeviceId && w.sourceDeviceId !== deviceId
      ? allDevices.find((d) => d.id === w.sourceDeviceId)
      : undefined) ?? device;

  return (
    <>
      <WidgetGrid
        widgets={state.widgets}
        widgetOrder={state.order}
        setWidgetOrder={() => {}}
        onLayoutChange={onLayoutChange}
        containerRef={grid}
        highlightedWidgetId={highlighted}
        renderWidget={(w, index) =>
          renderMonitoringWidget(
            w,
            { ...ctx, device: unitOf(w) },
            { update: edit, remove, editable: true, index },
          )
        }
        emptyState={
          <div className="widget-grid-empty">
            <h3 className="font-18-semibold">No widgets added yet</h3>
            <p className="font-14-regular">
              Click &quot;+ Add Widget&quot; to add a graph, dashboard, envelope graph, psychrometric chart,
              or I/O board.
            </p>
          </div>
        }
      />
      {addOpen && (
        <AddWidgetPicker
          widgetCount={state.widgets.length}
          boardChoices={ioBoardChoices(ctx.fullPointInfo, ctx.hasKx5rn)}
          onAdd={add}
          onClose={() => setAddOpen(false)}
        />
      )}
      {transferOpen && (
        <TransferWidgetsModal
          groups={groups}
          currentDeviceId={deviceId}
          onClose={() => setTransferOpen(false)}
        />
      )}
    </>
  );
}
