import type { UnitPeer } from './unit-peers';

// What a simulated unit needs for a refrigeration circuit's pages: a cooling board with
// two compressor ports (circuits A and B), an air-handler board with two condenser fan
// enables, each in a fan bank of its own, and circuit B already on bank 2. Retained on
// the unit's broker before the console connects, as a unit keeps its configuration.

export const CIRCUIT_VALUES: Record<string, string> = {
  'cfg/i/displayInCelsius': 'false',
  'cfg/i/gc/boardCount/cooling': '1',
  'cfg/i/gc/boards/cooling/1/uuid': 'CB-0042',
  'cfg/i/gc/boards/cooling/1/VFD/1/selection': 'compressor',
  'cfg/i/gc/boards/cooling/1/VFD/2/selection': 'compressor',
  'cfg/i/gc/boardCount/airHandler': '1',
  'cfg/i/gc/boards/airHandler/1/uuid': 'AH-0007',
  'cfg/i/gc/boards/airHandler/1/MOUT/3/selection': 'condenserFanEnable',
  'cfg/i/gc/boards/airHandler/1/MOUT/4/selection': 'condenserFanEnable',
  'ui/config/condFanBank/1/selectionArray': '["airHandler/1/MOUT/3"]',
  'ui/config/condFanBank/2/selectionArray': '["airHandler/1/MOUT/4"]',
  'cfg/i/gc/refrigConfig/circuitA/condenserFans': '[]',
  'cfg/i/gc/refrigConfig/circuitB/condenserFans': '["airHandler/1/MOUT/4"]',
  'sts/i/config/unappliedChanges': 'false',
};

export async function retainCircuitConfiguration(unit: UnitPeer) {
  for (const [topic, payload] of Object.entries(CIRCUIT_VALUES))
    await unit.ask(`retain ${topic} ${payload}`, /^ok/);
}

export interface Change {
  topic: string;
  payload: string;
  ptName: string;
}

/** The writes the console sent the unit as change records, in order (the sign-in's own
 * record, which names no topic, left out). */
export const recordedChanges = (unit: UnitPeer): Change[] =>
  unit
    .recorded()
    .filter((w) => w.topic === 'chg/i/config')
    .flatMap((w) => (JSON.parse(w.payload) as { changes: Change[] }).changes)
    .filter((c) => c.topic !== '');
