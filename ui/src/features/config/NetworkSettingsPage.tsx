import { useEffect, useMemo, useRef, useState } from 'react';
import {
  DEFAULT_NETWORK,
  dnsSummary,
  dottedMask,
  parseNetworkConfig,
  sameNetwork,
  type NetworkConfig,
} from '../../lib/config/network-rules';
import { useMqttTopicPayloads } from '../../lib/config/useMqttTopicPayloads';
import { useMqttClient } from '../../lib/unit-client/MqttClientProvider';
import { useBackAction, useConfigNavigation, usePageTitle } from './config-context';
import { useConfigToast } from './ConfigToast';
import { DnsServerList } from './DnsServerList';
import { UnsavedChanges, usePublishNetwork } from './network-shared';
import { Numpad } from './Numpad';
import { PressButton } from './PressButton';
import { usePadOpener } from './usePadOpener';

// "Network Settings": DHCP or a fixed address, edited on a local copy of the unit's
// network record and written as a whole only when the user saves.

const IP_TOPIC = 'Corvane/IP';

type Field = 'ip' | 'gateway' | 'netmask';
const FIELDS: [Field, string][] = [
  ['ip', 'IPv4 Address'],
  ['gateway', 'Gateway Address'],
  ['netmask', 'Netmask'],
];

export function NetworkSettingsPage() {
  const mqtt = useMqttClient();
  const toast = useConfigToast();
  const { goBack } = useConfigNavigation();
  const values = useMqttTopicPayloads(useMemo(() => [IP_TOPIC], []));
  const [copy, setCopy] = useState<NetworkConfig>(DEFAULT_NETWORK);
  const [baseline, setBaseline] = useState<NetworkConfig | null>(null);
  const [leaving, setLeaving] = useState(false);
  const [dnsOpen, setDnsOpen] = useState(false);
  const pad = usePadOpener<[Field, string]>();
  const publishNetwork = usePublishNetwork();
  const incoming = values[IP_TOPIC];
  usePageTitle(dnsOpen ? 'DNS Server Address' : 'Network Settings');

  useEffect(() => {
    if (incoming === undefined) return;
    const parsed = parseNetworkConfig(incoming);
    if (!parsed) {
      toast('error', 'Failed to parse network config.');
      return;
    }
    setCopy((c) => (sameNetwork(c, parsed) ? c : parsed));
    setBaseline((b) => b ?? parsed);
    // Only a new unit value replaces the copy.
  }, [incoming, toast]);

  const changed = !sameNetwork(copy, baseline ?? DEFAULT_NETWORK);
  const dnsBack = useRef<() => void>(() => setDnsOpen(false));
  useBackAction(() => {
    if (dnsOpen) dnsBack.current();
    else if (changed) setLeaving(true);
    else goBack();
  });

  const save = async () => {
    if (!mqtt.connected) {
      toast('error', 'MQTT not connected. Cannot save settings.');
      return;
    }
    const failure = await publishNetwork(copy, 'IP Config Change');
    if (failure) toast('error', `Failed to save settings: ${failure}`);
    else {
      toast('success', 'Network settings saved! This may take a few moments to implement.');
      setBaseline(copy);
    }
  };

  const manualOnly = (action: () => void) => () => {
    if (copy.dhcp) toast('error', 'To configure network settings, DHCP must be set to "manual"');
    else action();
  };

  if (dnsOpen) {
    return (
      <DnsServerList
        config={copy}
        backRef={dnsBack}
        onDone={(dns, message) => {
          if (dns) setCopy((c) => ({ ...c, dns }));
          setDnsOpen(false);
          if (message) toast('success', message);
        }}
      />
    );
  }

  const placeholder = baseline === null;
  return (
    <div className="network-page">
      <div className="network-dhcp" role="group" aria-label="DHCP">
        <span className="font-16-semibold">DHCP</span>
        {[true, false].map((dhcp) => (
          <PressButton
            key={String(dhcp)}
            className={`network-toggle${copy.dhcp === dhcp ? ' selected' : ''}`}
            label={`${dhcp ? 'Auto' : 'Manual'}${copy.dhcp === dhcp ? ' (selected)' : ''}`}
            onPress={() => setCopy((c) => ({ ...c, dhcp }))}
          >
            {dhcp ? 'Auto' : 'Manual'}
          </PressButton>
        ))}
      </div>
      {FIELDS.map(([field, label]) => {
        const value = field === 'netmask' ? dottedMask(copy[field]) : copy[field];
        return (
          <PressButton
            key={field}
            className="network-field"
            dimmed={copy.dhcp}
            label={`${label}: ${value || 'not set'}`}
            onPress={manualOnly(() => pad.request([field, label]))}
          >
            <span className="font-14-medium">{label}</span>
            <span className="network-value font-16-semibold">
              {placeholder ? '---.---.---.---' : value || '--'}
            </span>
          </PressButton>
        );
      })}
      <div className="network-field static">
        <span className="font-14-medium">MAC Address:</span>
        <span className="network-value font-16-semibold">{copy.mac || '--'}</span>
      </div>
      <PressButton
        className="network-field"
        dimmed={copy.dhcp}
        label={`DNS Server Address (Optional): ${dnsSummary(copy.dns)}`}
        onPress={manualOnly(() => setDnsOpen(true))}
      >
        <span className="font-14-medium">DNS Server Address (Optional)</span>
        <span className="network-value font-16-semibold">{dnsSummary(copy.dns)}</span>
      </PressButton>
      <footer className="setpoint-footer">
        <PressButton className="footer-button blue" disabled={!changed} onPress={() => void save()}>
          Save
        </PressButton>
      </footer>
      {pad.open && (
        <Numpad
          setpointSmallTitle={`Enter ${pad.open[1]}`}
          networkingMode
          type={pad.open[0]}
          compareValue={pad.open[0] === 'gateway' ? copy.ip : undefined}
          value={copy[pad.open[0]]}
          onDone={(text) => {
            const field = pad.open![0];
            setCopy((c) => ({ ...c, [field]: text }));
          }}
          onRequestClose={pad.close}
        />
      )}
      <UnsavedChanges show={leaving} onLeave={goBack} onStay={() => setLeaving(false)} />
    </div>
  );
}
