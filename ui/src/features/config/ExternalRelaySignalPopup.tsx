import { useState } from 'react';
import { useMqttClient } from '../../lib/unit-client/MqttClientProvider';
import { GeneralPopup } from './GeneralPopup';

// Asked once on the Boards page of a unit that has not said whether it drives a 24 VDC
// relay coil; every answer is written to the unit at once.

const TOPIC = 'cfg/i/gc/hasRIB';

export function ExternalRelaySignalPopup({ onClose }: { onClose: () => void }) {
  const mqtt = useMqttClient();
  const [enabled, setEnabled] = useState(false);
  const write = (on: boolean) => void mqtt.publish(TOPIC, on);
  return (
    <GeneralPopup
      show
      title="External External 24VDC Relay Signal?"
      showClose
      body={
        <>
          <p>• Disable: Corvane Default (refer to tech guide).</p>
          <p>• Enable: For use with 24 VDC Relay Coil Control.</p>
          <p>Configuration can be adjusted in the &quot;External Relay Signal&quot; section.</p>
        </>
      }
      mainButtonText="Continue"
      onMainButtonClick={() => {
        if (!enabled) write(false);
        onClose();
      }}
      onSecondaryButtonClick={() => {
        write(enabled);
        onClose();
      }}
    >
      <label className="general-popup-check">
        <input
          type="checkbox"
          checked={enabled}
          onChange={(e) => {
            setEnabled(e.target.checked);
            write(e.target.checked);
          }}
        />
        Enable
      </label>
    </GeneralPopup>
  );
}
