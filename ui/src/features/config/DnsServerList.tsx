import { useState, type MutableRefObject } from 'react';
import { sameList, type NetworkConfig } from '../../lib/config/network-rules';
import { useMqttClient } from '../../lib/unit-client/MqttClientProvider';
import { useConfigToast } from './ConfigToast';
import { GeneralPopup } from './GeneralPopup';
import { UnsavedChanges, usePublishNetwork } from './network-shared';
import { Numpad } from './Numpad';
import { PressButton } from './PressButton';
import { usePadOpener } from './usePadOpener';

// "DNS Server Address": the DNS servers of the network settings, edited on a copy,
// eleven to a page.

const PER_PAGE = 11;

export function DnsServerList({
  config,
  backRef,
  onDone,
}: {
  config: NetworkConfig;
  /** Filled with this list's back action, which the title bar's back button runs. */
  backRef: MutableRefObject<() => void>;
  /** Back to the network settings, with the new list when it was updated. */
  onDone: (dns: string[] | null, message?: string) => void;
}) {
  const mqtt = useMqttClient();
  const toast = useConfigToast();
  const publishNetwork = usePublishNetwork();
  const [list, setList] = useState<string[]>(() => [...config.dns]);
  const [page, setPage] = useState(0);
  const [asking, setAsking] = useState<'delete' | 'leave' | null>(null);
  const [deleting, setDeleting] = useState<number | null>(null);
  const pad = usePadOpener<number>();
  const changed = !sameList(list, config.dns);
  const pages = Math.max(1, Math.ceil(list.length / PER_PAGE));
  const shown = list.slice(page * PER_PAGE, (page + 1) * PER_PAGE);

  const leave = () => (changed ? setAsking('leave') : onDone(null));
  backRef.current = leave;

  const add = () => {
    const index = list.length;
    setList((l) => [...l, '']);
    setPage(Math.floor(index / PER_PAGE));
    pad.request(index);
  };

  const update = async () => {
    if (!changed) {
      toast('info', 'No changes have been made.');
      return;
    }
    if (!mqtt.connected) {
      toast('error', 'MQTT not connected. Cannot save settings.');
      return;
    }
    // Entries added and never filled in are not sent to the unit.
    const dns = list.map((d) => d.trim()).filter((d) => d !== '');
    const failure = await publishNetwork({ ...config, dns }, 'DNS Config Change');
    if (failure) toast('error', `Failed to save: ${failure}`);
    else onDone(dns, 'DNS list updated. Please save to apply.');
  };

  return (
    <div className="dns-list">
      <ol className="dns-entries">
        {shown.map((address, i) => {
          const index = page * PER_PAGE + i;
          return (
            <li key={index} className="dns-entry">
              <span className="font-14-medium">DNS Server {index + 1}</span>
              <PressButton
                className="network-field"
                label={`DNS Server ${index + 1}: ${address || 'Enter address'}`}
                onPress={() => pad.request(index)}
              >
                <span className={address ? 'font-16-semibold' : 'dns-placeholder font-16-regular'}>
                  {address || 'Enter address'}
                </span>
              </PressButton>
              <PressButton
                className="footer-button red"
                label={`Delete DNS Server ${index + 1}`}
                onPress={() => {
                  setDeleting(index);
                  setAsking('delete');
                }}
              >
                Delete
              </PressButton>
            </li>
          );
        })}
      </ol>
      <footer className="setpoint-footer">
        {pages > 1 &&
          Array.from({ length: pages }, (_, i) => (
            <PressButton
              key={i}
              label={`Page ${i + 1}`}
              className={i === page ? 'selected' : ''}
              onPress={() => setPage(i)}
            >
              {i + 1}
            </PressButton>
          ))}
        <PressButton className="footer-button" onPress={add}>
          Add
        </PressButton>
        <PressButton className="footer-button" navigation onPress={leave}>
          Cancel
        </PressButton>
        <PressButton className="footer-button blue" dimmed={!changed} onPress={() => void update()}>
          Update
        </PressButton>
      </footer>
      {pad.open !== null && (
        <Numpad
          setpointSmallTitle="Enter DNS Address"
          networkingMode
          type="dns"
          existingValues={list}
          editIndex={pad.open}
          value={list[pad.open]}
          onDone={(text) => {
            const at = pad.open!;
            setList((l) => l.map((d, i) => (i === at ? text : d)));
          }}
          onRequestClose={pad.close}
        />
      )}
      <GeneralPopup
        show={asking === 'delete'}
        title="Delete DNS?"
        body="Are you sure you want to delete this DNS server address?"
        mainButtonText="Delete"
        mainButtonType="red"
        onMainButtonClick={() => {
          setList((l) => l.filter((_, i) => i !== deleting));
          setAsking(null);
        }}
        secondaryButtonText="Cancel"
        onSecondaryButtonClick={() => setAsking(null)}
      />
      <UnsavedChanges show={asking === 'leave'} onLeave={() => onDone(null)} onStay={() => setAsking(null)} />
    </div>
  );
}
