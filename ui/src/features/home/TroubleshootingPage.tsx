import { useEffect, useRef, useState, type ReactNode } from 'react';
import { Icon } from '../../components/icons/Icon';
import { emitPageEvent, invoke } from '../../lib/bridge';

// What the home page shows for a selected unit that is not connected: a reconnect
// button and the steps that usually find the cause.

const STATUS_POLL_DELAY_MS = 1500;
const BUSY_MS = 3000;

interface ReconnectSummary {
  targeted_devices?: number;
  started_brokers?: number;
  failed_to_start_brokers?: number;
}

/** The status line after a reconnect request for one unit, or for all failed units. */
export async function requestReconnect(deviceId: string | null): Promise<string> {
  try {
    if (deviceId) {
      await invoke('reconnect_device', { deviceId });
      return 'Reconnect request sent';
    }
    const answer = await invoke<unknown>('reconnect_failed_devices');
    const summary = (typeof answer === 'string' ? JSON.parse(answer) : answer) as ReconnectSummary | null;
    if (summary?.targeted_devices === 0) return 'No disconnected devices';
    if ((summary?.failed_to_start_brokers ?? 0) > 0 && summary?.started_brokers === 0)
      return 'Reconnect could not be started';
    return 'Reconnect started';
  } catch (e) {
    console.error('Reconnect failed:', e);
    return 'Reconnect failed — see troubleshooting steps below';
  }
}

const q = '"';
const Link = ({ children }: { children: ReactNode }) => (
  <span className="troubleshooting-link">{children}</span>
);

function steps(address: string): [string, ReactNode[]][] {
  return [
    [
      'Check Device IP Configuration',
      ['Ensure the IP of the device is entered correctly on your setup.', `Device IP: ${address || 'N/A'}`],
    ],
    ['Refresh the connection', ['Press the refresh button above.']],
    [
      'Check for software updates',
      [
        <>
          Check for updates on both the <Link>Korbethimal App</Link> and the <Link>TRQM</Link> or{' '}
          <Link>Corvane</Link> controller.
        </>,
      ],
    ],
    ['Restart the Application.', ['Close and reopen the Corvane Korbethimal App.']],
    [
      'Ping the RTU Controller',
      [
        'Open Command Prompt (windows) or Terminal (Mac)',
        `Type in ${q}ping <insert device IP>${q} and press enter.`,
        `If you see ${q}Request Timed Out${q} or other error messages, the device is not connected.`,
        `If you see a ${q}Reply from <inserted IP Address> then the device is reachable. Try Refreshing again.`,
      ],
    ],
    [
      'Check Physical Connection',
      ['Ensure the controller is powered on and all cables are securely connected.'],
    ],
    [
      'Verify Network Configurations',
      ['Ensure the device is connected to the correct network and has the correct IP Settings.'],
    ],
    [
      'Review Router/Switch Settings',
      ['Ensure the router and/or switch is not blocking your devices IP address.'],
    ],
    ['Contact your IT department', ['If the issue persists, contact your IT department or Local Rep.']],
  ];
}

export function TroubleshootingPage({
  deviceId,
  unitName,
  address,
}: {
  deviceId: string | null;
  unitName: string;
  address: string;
}) {
  const [busy, setBusy] = useState(false);
  const [status, setStatus] = useState('');
  const timers = useRef<ReturnType<typeof setTimeout>[]>([]);
  useEffect(() => () => timers.current.forEach(clearTimeout), []);

  const refresh = async () => {
    setBusy(true);
    setStatus('Reconnecting...');
    setStatus(await requestReconnect(deviceId));
    timers.current.push(
      setTimeout(() => emitPageEvent('mqtt:refreshConnectionStates'), STATUS_POLL_DELAY_MS),
      setTimeout(() => {
        setBusy(false);
        setStatus('');
      }, BUSY_MS),
    );
  };

  return (
    <section className="main-content troubleshooting" aria-label="Device Disconnected">
      <header className="troubleshooting-header">
        <div>
          <h2 className="font-20-semibold">Device Disconnected</h2>
          {unitName && <p className="troubleshooting-unit font-14-medium">{unitName}</p>}
        </div>
        <button
          type="button"
          className="troubleshooting-refresh font-14-medium"
          disabled={busy}
          onClick={() => void refresh()}
        >
          <Icon name="refresh" width={16} height={16} className={busy ? 'spinning' : undefined} />
          {busy ? 'Reconnecting...' : 'Refresh Connection'}
        </button>
      </header>
      {status && (
        <p className="troubleshooting-status font-14-regular" role="status">
          {status}
        </p>
      )}
      <p className="font-14-regular">
        Your device is not currently communicating data, please follow these steps to troubleshoot the
        connection.
      </p>
      <ol className="troubleshooting-steps">
        {steps(address).map(([title, lines]) => (
          <li key={title}>
            <h3 className="font-16-semibold">{title}</h3>
            {lines.map((line, n) => (
              <p key={n} className="font-14-regular">
                {line}
              </p>
            ))}
          </li>
        ))}
      </ol>
    </section>
  );
}
