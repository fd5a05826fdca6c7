import { useMemo, useState } from 'react';
import { createPortal } from 'react-dom';
import { useToastContext } from '../../../lib/toasts/toast-context';
import { emitPageEvent } from '../../../lib/bridge';
import { useMqttContext } from '../../../lib/connection/MqttProvider';
import { METADATA_TOPICS, storedNickname, usableNickname } from '../../../lib/devices/metadata';
import {
  errorMessage,
  OTG_GROUP_NAME,
  type DeviceRecord,
  type GroupRecord,
} from '../../../lib/groups/records';
import { usePopouts } from '../../../lib/popout/PopoutProvider';
import { transferMonitoringPreset } from './preset-commands';

// Copies one unit's Custom tab to another unit.

function displayName(device: DeviceRecord, liveNickname: string | undefined): string {
  const candidates = [
    liveNickname,
    storedNickname(device.id),
    device.last_known_nickname,
    device.last_known_name,
    device.name,
  ];
  for (const c of candidates) {
    const name = usableNickname(c);
    if (name) return name;
  }
  return String(device.ip_address ?? '');
}

export function TransferWidgetsModal({
  groups,
  currentDeviceId,
  onClose,
}: {
  groups: readonly GroupRecord[];
  currentDeviceId: string;
  onClose: () => void;
}) {
  const { getTopicValue } = useMqttContext();
  const toasts = useToastContext();
  const popouts = usePopouts();
  const [source, setSource] = useState(currentDeviceId);
  const [target, setTarget] = useState('');
  const [busy, setBusy] = useState(false);
  const units = useMemo(
    () =>
      groups.flatMap((g) =>
        g.devices.map((d) => ({
          id: d.id,
          label: `${displayName(d, getTopicValue(d.id, METADATA_TOPICS.nickname))} (${g.name === OTG_GROUP_NAME ? 'OTG Direct Connection' : g.name})`,
        })),
      ),
    [groups, getTopicValue],
  );

  const transfer = async () => {
    if (!source || !target) {
      toasts.showError('Source or target device must be selected');
      return;
    }
    setBusy(true);
    try {
      await transferMonitoringPreset(source, target);
      setSource(currentDeviceId);
      setTarget('');
      emitPageEvent('groups:refresh');
      toasts.showSuccess('Widgets transferred successfully!');
      if (target === currentDeviceId) popouts?.closeAllPopouts();
      onClose();
    } catch (error) {
      toasts.showError(`Failed to transfer widgets: ${errorMessage(error, String(error))}`);
    } finally {
      setBusy(false);
    }
  };

  return createPortal(
    <div className="wcm-overlay" onMouseDown={(e) => e.target === e.currentTarget && onClose()}>
      <div
        className="wcm-dialog transfer-widgets"
        role="dialog"
        aria-modal="true"
        aria-label="Transfer Widgets"
      >
        <header className="wcm-header">
          <h2 className="font-18-semibold">Transfer Widgets</h2>
        </header>
        <div className="wcm-body">
          <p className="font-14-regular">Select a source and target device to transfer widgets:</p>
          <label className="wcm-field">
            Source Device (From)
            <select
              value={source}
              onChange={(e) => {
                setSource(e.target.value);
                if (e.target.value === target) setTarget('');
              }}
            >
              <option value="">-- Select Source --</option>
              {units.map((u) => (
                <option key={u.id} value={u.id}>
                  {u.label}
                </option>
              ))}
            </select>
          </label>
          <label className="wcm-field">
            Target Device (To)
            <select value={target} onChange={(e) => setTarget(e.target.value)}>
              <option value="">-- Select Target --</option>
              {units
                .filter((u) => u.id !== source)
                .map((u) => (
                  <option key={u.id} value={u.id}>
                    {u.label}
                  </option>
                ))}
            </select>
          </label>
        </div>
        <footer className="wcm-footer">
          <button type="button" className="wcm-back" onClick={onClose}>
            Cancel
          </button>
          <button
            type="button"
            className="wcm-primary"
            disabled={!source || !target || busy}
            onClick={() => void transfer()}
          >
            Transfer Widgets
          </button>
        </footer>
      </div>
    </div>,
    document.body,
  );
}
