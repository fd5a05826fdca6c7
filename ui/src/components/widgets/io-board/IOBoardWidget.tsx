import { memo, useEffect, useMemo, useState } from 'react';
import { Icon } from '../../icons/Icon';
import { useSelection } from '../../../hooks/selection';
import { useOptionalMqttContext } from '../../../lib/connection/MqttProvider';
import { unitDisplayName } from '../../../lib/devices/metadata';
import type { DeviceRecord } from '../../../lib/groups/records';
import { useDeviceTopics } from '../../../lib/live/DeviceTopicCacheProvider';
import {
  boardTitle,
  boardTopics,
  cacheReader,
  payloadReader,
  pointMeasure,
  pointStatus,
  pointVoltage,
  type BoardConfig,
  type BoardPointInfo,
  type FieldReader,
} from '../../../lib/monitoring/io-board';
import { ioBoardChoices } from '../../../lib/monitoring/widget-kinds';
import { storePopoutRecord } from '../../../lib/popout/popout-names';
import { usePopouts } from '../../../lib/popout/PopoutProvider';
import { WidgetConfigModal } from '../WidgetConfigModal';
import { WidgetHeader } from '../WidgetHeader';
import { StatusNote } from './StatusNote';
import './io-board.css';

// The input and output points of one I/O board: pin, name, status, voltage and value.

export interface IOBoardWidgetProps {
  widgetId: string;
  boardType: string;
  boardNumber: string;
  boardConfig: BoardConfig;
  onDelete?: (widgetId: string) => void;
  onSave?: (widgetId: string, save: { boardType: string; boardNumber: string }) => void;
  device?: DeviceRecord;
  deviceIndex?: number;
  minimalHeader?: boolean;
  isInPopout?: boolean;
  fullPointInfo?: BoardPointInfo | null;
  hasKx5rn?: boolean;
  /** In a pop-out: the raw payloads handed over. */
  topicValues?: Readonly<Record<string, string | undefined>>;
}

interface Row {
  key: string;
  pin: string;
  firstOfPin: boolean;
  name: string;
  status: ReturnType<typeof pointStatus>;
  voltage: string;
  measure: string;
}

function boardRows(config: BoardConfig, read: FieldReader | null): Row[] {
  return Object.entries(config).flatMap(([pin, points]) =>
    points.map((point, n) => ({
      key: `${pin}:${n}`,
      pin,
      firstOfPin: n === 0,
      name: point.name ?? '',
      status: pointStatus(point, read),
      voltage: pointVoltage(point, read),
      measure: pointMeasure(point, read),
    })),
  );
}

export const IOBoardWidget = memo(function IOBoardWidget(props: IOBoardWidgetProps) {
  const { widgetId, boardType, boardNumber, boardConfig, isInPopout, minimalHeader } = props;
  const { selection } = useSelection();
  const mqtt = useOptionalMqttContext();
  const popouts = usePopouts();
  const deviceId = isInPopout ? props.device?.id : selection.deviceId || props.device?.id;
  const fields = useDeviceTopics(deviceId ?? '');
  const [editing, setEditing] = useState(false);
  const [note, setNote] = useState<{ text: string; anchor: HTMLElement } | null>(null);
  const title = boardTitle(boardType, boardNumber);
  const topics = useMemo(() => boardTopics(boardConfig), [boardConfig]);
  const topicsKey = topics.join('\n');

  const subscribe = mqtt?.subscribeToDeviceTopics;
  const unsubscribe = mqtt?.unsubscribeFromDeviceTopics;
  useEffect(() => {
    if (isInPopout || !deviceId || !subscribe || !unsubscribe || topics.length === 0) return;
    const owner = `ioBoard-${boardType}-${boardNumber}`;
    subscribe(deviceId, topics, owner).catch((error: unknown) =>
      console.error('[IOBoardWidget] Failed to subscribe:', error),
    );
    return () => void unsubscribe(deviceId, topics, owner).catch(() => {});
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [isInPopout, deviceId, boardType, boardNumber, topicsKey, subscribe, unsubscribe]);

  const handed = props.topicValues;
  const read = useMemo<FieldReader | null>(() => {
    if (!deviceId) return null;
    return isInPopout ? payloadReader(handed ?? {}) : cacheReader(fields);
  }, [deviceId, isInPopout, handed, fields]);
  const rows = useMemo(() => boardRows(boardConfig, read), [boardConfig, read]);

  const popOut = () => {
    const record = {
      title,
      boardType,
      boardNumber,
      deviceId: props.device?.id,
      boardConfig,
      fullPointInfo: props.fullPointInfo,
      initialTopicValues: handed ?? {},
    };
    storePopoutRecord('ioboard', widgetId, props.device?.id, record, 'I/O board');
    void popouts?.openWidgetPopup({
      widgetId,
      type: 'ioboard',
      deviceId: props.device?.id,
      title,
      unitName: props.device?.name,
      unitAddress: props.device?.ip_address,
    });
  };

  const device = props.device;
  const unitName = device ? unitDisplayName(device, props.deviceIndex ?? 0) : undefined;
  return (
    <div className="io-board-widget">
      <WidgetHeader
        title={title}
        minimalHeader={minimalHeader}
        isInPopout={isInPopout}
        deviceName={unitName}
        deviceIp={device?.ip_address}
        onEdit={!minimalHeader && props.onSave ? () => setEditing(true) : undefined}
        onDelete={props.onDelete ? () => props.onDelete!(widgetId) : undefined}
        onPopOut={!isInPopout && popouts ? popOut : undefined}
      />
      <div className="io-board-body">
        {rows.length === 0 ? (
          <p className="io-board-empty">No I/O points configured</p>
        ) : (
          <table className="io-board-table" aria-label={title}>
            <thead>
              <tr>
                <th>Pin</th>
                <th>Name</th>
                <th>Status</th>
                <th>Voltage</th>
                <th>Measure</th>
              </tr>
            </thead>
            <tbody>
              {rows.map((row) => {
                const explained = row.status.status === 'Error' && !!row.status.tooltip;
                return (
                  <tr key={row.key} className={row.firstOfPin ? undefined : 'io-board-row--continued'}>
                    <td className="io-board-pin">{row.firstOfPin ? row.pin : ''}</td>
                    <td className="io-board-name">{row.name}</td>
                    <td
                      className={`io-board-status status-${row.status.status.toLowerCase()}`}
                      title={row.status.tooltip}
                      onClick={
                        explained
                          ? (e) =>
                              setNote({
                                text: row.status.tooltip!,
                                anchor: e.currentTarget,
                              })
                          : undefined
                      }
                    >
                      {row.status.status}
                      {explained && <Icon name="info" className="io-board-info" width={12} height={12} />}
                    </td>
                    <td>{row.voltage}</td>
                    <td>{row.measure}</td>
                  </tr>
                );
              })}
            </tbody>
          </table>
        )}
      </div>
      {note && <StatusNote text={note.text} anchor={note.anchor} onClose={() => setNote(null)} />}
      {editing && (
        <WidgetConfigModal
          type="ioboard"
          mode="edit"
          initialValues={{ title, boardType, boardNumber }}
          boardChoices={ioBoardChoices(props.fullPointInfo ?? null, props.hasKx5rn ?? false)}
          onCancel={() => setEditing(false)}
          onSubmit={(values) => {
            if (values.boardType && values.boardNumber) {
              props.onSave?.(widgetId, { boardType: values.boardType, boardNumber: values.boardNumber });
            }
            setEditing(false);
          }}
        />
      )}
    </div>
  );
});
