import { useCallback, useEffect, useRef, useState, useSyncExternalStore, type DragEvent } from 'react';
import { createPortal } from 'react-dom';
import { Icon } from '../../components/icons/Icon';
import { countText, type AlertLevel } from '../../lib/alarms/alarm-records';
import { isDirectlyAttached } from '../../lib/auth/corvane-auth';
import { isCredentialError, isTlsRefusal } from '../../lib/connection/constants';
import { useMqttContext } from '../../lib/connection/MqttProvider';
import {
  METADATA_TOPICS,
  storedNickname,
  subscribeStoredNickname,
  usableNickname,
} from '../../lib/devices/metadata';
import type { DeviceRecord } from '../../lib/groups/records';
import { roleLabel } from '../../lib/units/roles';
import { AlertBadge } from './AlertBadge';
import { Floating } from './Floating';
import { EntryMenu } from './EntryMenu';
import { entryConnected } from './entry-link';
import { useDeviceMeta } from './useDeviceMeta';

// One saved unit in the side bar: status dot, name, address, alert icon and menu.

const TOOLTIP_DELAY_MS = 500;
const REFUSED_DRAG_MS = 2000;
/** The note's offset from the pointer, clear of the cursor. */
const POINTER_GAP_PX = 12;
export const OTG_DRAG_TEXT = 'OTG device cannot be moved';
export const USB_TWIN_TEXT =
  'This device is currently connected via OTG. Disconnect OTG to interact with this device.';
export const DRAG_TYPE = 'text/plain';

export interface DeviceEntryProps {
  device: DeviceRecord;
  groupId: string;
  position: number;
  selected: boolean;
  alertLevel: AlertLevel | null;
  alarmCount: number;
  usbOnline: boolean;
  disabledForUsb?: boolean;
  deletable?: boolean;
  globalRefresh: boolean;
  menuOpen: boolean;
  onMenu: (open: boolean) => void;
  onEdit: (shownName: string) => void;
  onDelete: () => void;
  onSelect: () => void;
  onAlerts: () => void;
}

const clean = (v: unknown) => usableNickname(v);

function capitalised(text: string) {
  return text.charAt(0).toUpperCase() + text.slice(1);
}

export function DeviceEntry(props: DeviceEntryProps) {
  const { device, position, usbOnline, disabledForUsb = false, deletable = true, globalRefresh } = props;
  const mqtt = useMqttContext();
  const usb = isDirectlyAttached(device.ip_address);
  const connected = (!usb || usbOnline) && mqtt.connectionStates[device.id] === true;
  const loading = connected && mqtt.isDeviceLoading(device.id);
  const meta = useDeviceMeta(device, props.groupId, connected);
  const { role, needsSignIn } = meta;
  // The nickname may be changed by another window or by this one: the entry draws again
  // when the stored nickname did change.
  const storedName = useSyncExternalStore(
    useCallback((changed: () => void) => subscribeStoredNickname(device.id, changed), [device.id]),
    () => storedNickname(device.id),
  );
  const [tooltip, setTooltip] = useState(false);
  const [refusedAt, setRefusedAt] = useState<{ x: number; y: number } | null>(null);
  const hoverTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const row = useRef<HTMLLIElement>(null);

  useEffect(() => () => void (hoverTimer.current && clearTimeout(hoverTimer.current)), []);
  useEffect(() => {
    if (!refusedAt) return;
    const timer = setTimeout(() => setRefusedAt(null), REFUSED_DRAG_MS);
    return () => clearTimeout(timer);
  }, [refusedAt]);
  useEffect(() => {
    if (!connected) setTooltip(false);
  }, [connected]);

  const unitNickname = connected ? meta.unitNickname : null;
  const localNickname =
    storedName ?? clean(device.last_known_nickname) ?? clean(device.last_known_name) ?? clean(device.name);
  const shownName =
    (connected && role !== null && !needsSignIn && unitNickname) ||
    (!needsSignIn && localNickname) ||
    clean(device.last_known_nickname) ||
    clean(device.last_known_name) ||
    clean(device.name) ||
    `Untitled ${position + 1}`;

  const missingCredentials = String(device.username ?? '').trim() === '' || !device.password;
  const errorText = mqtt.deviceErrors[device.id];
  const shownError =
    typeof errorText === 'string' && (isCredentialError(errorText) || isTlsRefusal(errorText));
  const refreshing = globalRefresh && !connected;
  const signInRequired =
    role === null && !refreshing && (missingCredentials || needsSignIn) && (!usb || usbOnline);
  // The dot reads the state the group's count reads.
  const rawQuality = entryConnected(mqtt, device, usbOnline)
    ? (mqtt.deviceQuality[device.id]?.quality ?? 'good')
    : 'disconnected';
  const quality = ['good', 'fair', 'poor', 'disconnected'].includes(rawQuality)
    ? rawQuality
    : rawQuality === 'excellent'
      ? 'good'
      : 'good';
  const dotClass = shownError ? 'error' : needsSignIn && role === null ? 'invalid-creds' : quality;
  const rtt = mqtt.deviceQuality[device.id]?.rttMs;
  let status = refreshing
    ? 'Refreshing...'
    : signInRequired
      ? 'Sign-In Required'
      : shownError
        ? errorText || 'Error'
        : capitalised(quality);
  if (connected && typeof rtt === 'number' && rtt >= 0 && !missingCredentials && !shownError)
    status += ` (${rtt} ms)`;

  const nameLine = refreshing
    ? ''
    : usb
      ? 'OTG Device'
      : signInRequired && !disabledForUsb
        ? 'Sign-In Required'
        : shownName;
  const addressLine = refreshing
    ? ''
    : usb
      ? !usbOnline
        ? 'No device detected'
        : !connected || role === null
          ? 'Sign-in required'
          : 'USB Connected'
      : String(device.ip_address ?? '');
  const showAlert = !missingCredentials && props.alertLevel !== null && connected && role !== null;

  const version = mqtt.getTopicValue(device.id, METADATA_TOPICS.version) ?? meta.version;
  const appId = mqtt.getTopicValue(device.id, METADATA_TOPICS.appId) ?? meta.appId;
  const tooltipAllowed = connected && !globalRefresh && (version || appId || role !== null);

  const click = () => {
    if (disabledForUsb) return;
    if (signInRequired) props.onEdit(shownName);
    else if (!needsSignIn) props.onSelect();
  };
  const dragStart = (event: DragEvent) => {
    if (usb || disabledForUsb) {
      event.preventDefault();
      // The unit on the cable stays where it is, and the pointer is told so.
      if (usb) setRefusedAt({ x: event.clientX, y: event.clientY });
      return;
    }
    event.dataTransfer.setData(DRAG_TYPE, JSON.stringify({ type: 'device', deviceId: device.id }));
    event.dataTransfer.effectAllowed = 'move';
  };

  return (
    <li
      ref={row}
      className={`device-row${props.selected ? ' selected' : ''}${disabledForUsb ? ' usb-disabled' : ''}`}
      data-device-id={device.id}
      title={disabledForUsb ? USB_TWIN_TEXT : undefined}
      draggable={!disabledForUsb}
      onDragStart={dragStart}
      onMouseEnter={() => {
        if (!tooltipAllowed) return;
        hoverTimer.current = setTimeout(() => setTooltip(true), TOOLTIP_DELAY_MS);
      }}
      onMouseLeave={() => {
        if (hoverTimer.current) clearTimeout(hoverTimer.current);
        setTooltip(false);
      }}
    >
      {disabledForUsb ? (
        <Icon name="usb" width={14} height={14} title="Connected via OTG" className="device-usb-icon" />
      ) : (
        <span className={`device-status-dot ${dotClass}`} role="img" aria-label={status} title={status} />
      )}
      <button
        type="button"
        className="device-entry"
        aria-disabled={disabledForUsb}
        aria-current={props.selected ? 'true' : undefined}
        onClick={click}
      >
        <span className="device-name font-14-medium">{nameLine}</span>
        <span className="device-address font-12-regular">
          {addressLine}
          {connected && role !== null && !refreshing && <StartupMark deviceId={device.id} />}
        </span>
      </button>
      {showAlert && (
        <AlertBadge
          level={props.alertLevel!}
          label={`Alerts: ${countText(props.alarmCount)}`}
          count={countText(props.alarmCount)}
          onClick={props.onAlerts}
        />
      )}
      <EntryMenu
        label={`Options for ${nameLine || shownName}`}
        open={props.menuOpen}
        kind="device"
        pulsing={signInRequired}
        disabledText={usb && !usbOnline ? 'Connect USB to access options' : null}
        onOpen={props.onMenu}
        items={[
          { label: signInRequired ? 'Sign-In' : 'Edit', run: () => props.onEdit(shownName) },
          ...(deletable ? [{ label: 'Delete', run: props.onDelete }] : []),
        ]}
      />
      {refusedAt &&
        createPortal(
          <div
            className="floating device-tooltip font-12-regular"
            role="status"
            style={{ left: refusedAt.x + POINTER_GAP_PX, top: refusedAt.y + POINTER_GAP_PX }}
          >
            {OTG_DRAG_TEXT}
          </div>,
          document.body,
        )}
      {tooltip && tooltipAllowed && (
        <Floating anchor={row} side="above" className="device-tooltip font-12-regular">
          <div role="tooltip">
            <div>Connected:</div>
            {loading ? (
              <div>Device Loading</div>
            ) : (
              <>
                <div>Version: {version || '—'}</div>
                <div>App ID: {appId || '—'}</div>
                <div>Role: {role !== null ? roleLabel(role) : '—'}</div>
              </>
            )}
          </div>
        </Floating>
      )}
    </li>
  );
}

function StartupMark({ deviceId }: { deviceId: string }) {
  const { getTopicValue } = useMqttContext();
  const raw = getTopicValue(deviceId, 'user/manage/capabilities');
  let startup = false;
  try {
    const caps = (typeof raw === 'string' ? JSON.parse(raw) : raw) as {
      provider?: unknown;
      isSoloStartupAdmin?: unknown;
      hasUsers?: unknown;
    } | null;
    startup =
      (caps?.provider === 'corvane-auth' && caps.isSoloStartupAdmin === true) || caps?.hasUsers === false;
  } catch {
    startup = false;
  }
  return startup ? (
    <Icon name="info" width={12} height={12} title="Startup Mode" className="startup-mark" />
  ) : null;
}
