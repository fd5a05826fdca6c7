import { useEffect, useMemo, useState } from 'react';
import {
  bbmdAddressMessage,
  bbmdAddressSavable,
  bbmdPortMessage,
  bbmdPortSavable,
  unquoted,
} from '../../lib/config/network-rules';
import { useMqttTopicPayloads } from '../../lib/config/useMqttTopicPayloads';
import { useMqttClient } from '../../lib/unit-client/MqttClientProvider';
import { useBackAction, useConfigNavigation, usePageTitle } from './config-context';
import { useConfigToast } from './ConfigToast';
import { UnsavedChanges } from './network-shared';
import { Numpad } from './Numpad';
import { PressButton } from './PressButton';
import { usePadOpener } from './usePadOpener';

// "BACnet BBMD Network": the address and port of the broadcast management device the
// unit registers with as a foreign device, edited on a copy and written on "Save".

const ADDRESS_TOPIC = 'cfg/i/gc/bacnetConfig/ip/foreignDevice/BBMDIP';
const PORT_TOPIC = 'cfg/i/gc/bacnetConfig/ip/foreignDevice/BBMDPort';

interface Bbmd {
  address: string;
  port: string;
}
type Field = keyof Bbmd;

export function BbmdNetworkPage() {
  const mqtt = useMqttClient();
  const toast = useConfigToast();
  const { goBack } = useConfigNavigation();
  usePageTitle('BACnet BBMD Network');
  const values = useMqttTopicPayloads(useMemo(() => [ADDRESS_TOPIC, PORT_TOPIC], []));
  const [copy, setCopy] = useState<Bbmd>({ address: '', port: '' });
  const [baseline, setBaseline] = useState<Bbmd>({ address: '', port: '' });
  const [leaving, setLeaving] = useState(false);
  const pad = usePadOpener<Field>();
  const address = values[ADDRESS_TOPIC];
  const port = values[PORT_TOPIC];

  useEffect(() => {
    if (address === undefined || port === undefined) return;
    const unit = { address: unquoted(address), port: String(port) };
    setCopy(unit);
    setBaseline(unit);
  }, [address, port]);

  const changed = copy.address !== baseline.address || copy.port !== baseline.port;
  const savable = changed && bbmdAddressSavable(copy.address) && bbmdPortSavable(copy.port);
  useBackAction(() => (changed ? setLeaving(true) : goBack()));

  const save = async () => {
    if (!mqtt.connected) {
      toast('error', 'MQTT not connected. Cannot save settings.');
      return;
    }
    const wroteAddress = await mqtt.publishChange(
      ADDRESS_TOPIC,
      JSON.stringify(copy.address),
      'BBMD IPv4 Address',
    );
    const wrotePort =
      wroteAddress && (await mqtt.publishChange(PORT_TOPIC, Number(copy.port), 'Network Port'));
    if (wroteAddress && wrotePort) {
      toast('success', 'BBMD Network settings saved!');
      setBaseline(copy);
    } else {
      toast('error', 'Failed to save settings: the unit did not accept the change');
    }
  };

  const fields: [Field, string, string][] = [
    ['address', 'BBMD IPv4 Address', 'Enter BBMD IPv4 Address'],
    ['port', 'Network Port', 'Enter Network Port'],
  ];
  return (
    <div className="network-page">
      {!mqtt.connected && <p className="network-offline font-14-medium">MQTT not connected</p>}
      {fields.map(([field, label]) => (
        <PressButton
          key={field}
          className="network-field"
          label={`${label}: ${copy[field] || 'not set'}`}
          onPress={() => pad.request(field)}
        >
          <span className="font-14-medium">{label}</span>
          <span className="network-value font-16-semibold">{copy[field] || '--'}</span>
        </PressButton>
      ))}
      <footer className="setpoint-footer">
        <PressButton className="footer-button blue" disabled={!savable} onPress={() => void save()}>
          Save
        </PressButton>
      </footer>
      {pad.open && (
        <Numpad
          setpointSmallTitle={fields.find(([f]) => f === pad.open)![2]}
          networkingMode
          type={pad.open === 'address' ? 'ip' : 'port'}
          validate={pad.open === 'address' ? bbmdAddressMessage : bbmdPortMessage}
          value={copy[pad.open]}
          onDone={(text) => {
            const field = pad.open!;
            setCopy((c) => ({ ...c, [field]: text }));
          }}
          onRequestClose={pad.close}
        />
      )}
      <UnsavedChanges show={leaving} onLeave={goBack} onStay={() => setLeaving(false)} />
    </div>
  );
}
