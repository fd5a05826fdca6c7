import { useEffect, useMemo, useState } from 'react';
import { createPortal } from 'react-dom';
import { TargetPicker, useTargetChoice } from '../../components/target-picker/TargetPicker';
import { listen } from '../../lib/bridge';
import { publishDeviceTopic } from '../../lib/devices/device-commands';
import { unitDisplayName, unitPosition } from '../../lib/devices/metadata';
import type { GroupRecord } from '../../lib/groups/records';
import { parseBatch } from '../../lib/live';
import {
  EXPORT_SCHEDULE_TOPIC,
  IMPORT_SCHEDULE_TOPIC,
  SCHEDULE_TOPIC,
  type Schedule,
} from '../../lib/schedule/schedule-records';
import { transferResultText, transferSchedule, transferTargets } from '../../lib/schedule/schedule-transfer';
import { defaultWriteDeps, VERSION_TOPIC, writeScheduleTopic } from '../../lib/schedule/schedule-writes';
import type { ScheduleConnection } from './useUnitSchedule';

// Copies the shown unit's weekly schedule and holidays to other connected units,
// one after another.

const TAG = '[TransferScheduleModal]';
const OWNER = 'TransferScheduleModal';
export const VERSION_WAIT_MS = 1000;
export const TARGET_READ_MS = 5000;

const wait = (ms: number) => new Promise((resolve) => setTimeout(resolve, ms));

/** The target's own schedule (parsed JSON) as it answers an export request, or undefined after 5 s. */
export async function readTargetSchedule(deviceId: string, timeoutMs = TARGET_READ_MS): Promise<unknown> {
  let settle: (value: unknown) => void = () => {};
  const answer = new Promise<unknown>((resolve) => {
    settle = resolve;
  });
  const release = await listen('device_data_batch', ({ payload }) => {
    try {
      for (const u of parseBatch(payload))
        if (u.deviceId === deviceId && u.topic === SCHEDULE_TOPIC) return settle(JSON.parse(u.payload));
    } catch (err) {
      console.warn(`${TAG} update not parsed`, err);
    }
  });
  const timer = setTimeout(() => settle(undefined), timeoutMs);
  try {
    await publishDeviceTopic({ deviceId, topic: EXPORT_SCHEDULE_TOPIC, payload: '', qos: 1, retain: false });
    return await answer;
  } finally {
    clearTimeout(timer);
    release();
  }
}

export function TransferScheduleModal({
  open,
  onClose,
  sourceId,
  schedule,
  groups,
  connectionStates,
  connection,
  toast,
}: {
  open: boolean;
  onClose: () => void;
  sourceId: string;
  schedule: Schedule;
  groups: readonly GroupRecord[];
  connectionStates: ReadonlyMap<string, boolean>;
  connection: ScheduleConnection;
  toast: { success: (text: string) => void; error: (text: string) => void };
}) {
  const [weekly, setWeekly] = useState(true);
  const [holidays, setHolidays] = useState(true);
  const [busy, setBusy] = useState(false);
  const targets = useMemo(
    () =>
      transferTargets(groups, connectionStates, sourceId, (device) =>
        unitDisplayName(device, unitPosition(groups, device.id)),
      ),
    [groups, connectionStates, sourceId],
  );
  const choice = useTargetChoice(targets);

  useEffect(() => {
    if (!open) return;
    const onKey = (event: KeyboardEvent) => event.key === 'Escape' && onClose();
    document.addEventListener('keydown', onKey);
    return () => document.removeEventListener('keydown', onKey);
  }, [open, onClose]);
  if (!open) return null;

  const run = async () => {
    if (!weekly && !holidays) return toast.error('Please select at least one schedule type to transfer');
    const units = choice.chosen;
    if (units.length === 0) return toast.error('Please select at least one device');
    setBusy(true);
    let written = 0;
    let failed = 0;
    try {
      for (const unit of units) await connection.subscribe(unit.id, [VERSION_TOPIC], OWNER);
      await wait(VERSION_WAIT_MS);
      for (const unit of units) {
        try {
          const own = weekly && holidays ? undefined : await readTargetSchedule(unit.id);
          if (!(weekly && holidays) && own === undefined) {
            failed += 1;
            continue;
          }
          const payload = JSON.stringify(transferSchedule(schedule, own, { weekly, holidays }));
          const target = {
            deviceId: unit.id,
            ipAddress: unit.ip,
            liveVersion: connection.liveVersion(unit.id),
          };
          await writeScheduleTopic(
            defaultWriteDeps,
            target,
            IMPORT_SCHEDULE_TOPIC,
            payload,
            'Transfer Schedule',
          );
          written += 1;
        } catch (err) {
          console.error(`${TAG} transfer to ${unit.id} failed`, err);
          failed += 1;
        }
      }
      if (failed === 0) {
        toast.success(transferResultText(written, failed));
        onClose();
      } else if (written === 0) toast.error(transferResultText(written, failed));
      else toast.success(transferResultText(written, failed));
    } catch (err) {
      console.error(`${TAG} transfer failed`, err);
      toast.error('Transfer failed');
    } finally {
      for (const unit of units)
        connection
          .unsubscribe(unit.id, [VERSION_TOPIC], OWNER)
          .catch((err) => console.warn(`${TAG} unsubscribe failed`, err));
      setBusy(false);
    }
  };

  return createPortal(
    <div className="transfer-root">
      <div className="transfer-backdrop" data-testid="transfer-backdrop" onClick={onClose} />
      <section className="transfer-dialog" role="dialog" aria-modal="true" aria-label="Transfer Schedule">
        <h2 className="font-20-semibold">Transfer Schedule</h2>
        <div className="font-14-medium">Transfer Options</div>
        <label className="font-14-regular">
          <input type="checkbox" checked={weekly} onChange={() => setWeekly((w) => !w)} />
          Weekly Schedule
        </label>
        <label className="font-14-regular">
          <input type="checkbox" checked={holidays} onChange={() => setHolidays((h) => !h)} />
          Holidays
        </label>
        <div className="transfer-targets-header">
          <span className="font-14-medium">Target Devices (Connected Only)</span>
          <button type="button" className="schedule-button secondary" onClick={choice.selectAll}>
            Select All
          </button>
        </div>
        {targets.length === 0 ? (
          <div className="font-14-regular">No connected devices available</div>
        ) : (
          <TargetPicker targets={targets} choice={choice} />
        )}
        <div className="schedule-dialog-actions">
          <button
            type="button"
            className="schedule-button primary"
            disabled={choice.units.size === 0 || busy}
            onClick={() => void run()}
          >
            Transfer
          </button>
        </div>
        {busy && (
          <div className="transfer-busy" role="status" aria-label="Transferring">
            <span className="transfer-spinner" />
          </div>
        )}
      </section>
    </div>,
    document.body,
  );
}
