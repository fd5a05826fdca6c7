import type { NetworkConfig } from '../../lib/config/network-rules';
import { retainFor } from '../../lib/config/command-topics';
import { useMqttClient } from '../../lib/unit-client/MqttClientProvider';
import { GeneralPopup } from './GeneralPopup';

// What the network settings and the DNS list share: the write of the network record
// and the question asked before leaving with unsaved changes.

const IP_CHANGE_TOPIC = 'Corvane/IPConfigChange';

/** Publishes a network record; answers the failure text, or null when it went out. */
export function usePublishNetwork() {
  const mqtt = useMqttClient();
  return async (config: NetworkConfig, pointName: string): Promise<string | null> => {
    // An address change is a command to the unit: sent once, never left retained.
    const ok = await mqtt.publish(
      IP_CHANGE_TOPIC,
      JSON.stringify(config),
      1,
      retainFor(IP_CHANGE_TOPIC),
      pointName,
    );
    return ok ? null : 'the unit did not accept the change';
  };
}

export function UnsavedChanges({
  show,
  onLeave,
  onStay,
}: {
  show: boolean;
  onLeave: () => void;
  onStay: () => void;
}) {
  return (
    <GeneralPopup
      show={show}
      title="Unsaved Changes"
      body="You have unsaved changes. Are you sure you want to leave?"
      mainButtonText="Leave"
      mainButtonType="red"
      onMainButtonClick={onLeave}
      secondaryButtonText="Stay"
      onSecondaryButtonClick={onStay}
    />
  );
}
