import { useEffect, useMemo, useState } from 'react';
import { OverlayDialog } from '../../components/dialogs/OverlayDialog';
import { useToastContext } from '../../lib/toasts/toast-context';
import {
  addFound,
  cardLine,
  cardTitle,
  listenDiscovery,
  startDiscovery,
  stopDiscovery,
  unsavedUnits,
  type FoundUnit,
} from '../../lib/devices/discovery';
import { errorMessage } from '../../lib/groups/records';

// Scans the network for units; picking one fills the Add Device form.

const CARD_STAGGER_MS = 50;

export function DiscoverDevicesDialog({
  savedAddresses,
  onPick,
  onClose,
}: {
  savedAddresses: ReadonlySet<string>;
  onPick: (unit: FoundUnit) => void;
  onClose: () => void;
}) {
  const { showError } = useToastContext();
  const [found, setFound] = useState<FoundUnit[]>([]);
  const [scanning, setScanning] = useState(true);
  const [scan, setScan] = useState(0);

  useEffect(() => {
    let off: (() => void) | null = null;
    let gone = false;
    setFound([]);
    setScanning(true);
    void listenDiscovery(
      (unit) => setFound((list) => addFound(list, unit)),
      () => setScanning(false),
    ).then((unlisten) => {
      if (gone) unlisten();
      else off = unlisten;
      return startDiscovery().catch((e: unknown) => {
        setScanning(false);
        showError(errorMessage(e, 'Failed to start discovery'));
      });
    });
    return () => {
      gone = true;
      off?.();
    };
  }, [scan, showError]);

  const close = () => {
    void stopDiscovery();
    onClose();
  };
  const shown = useMemo(() => unsavedUnits(found, savedAddresses), [found, savedAddresses]);
  const description = scanning
    ? 'Scanning your network for Corvane devices…'
    : shown.length
      ? `Scan complete · Found ${shown.length} ${shown.length === 1 ? 'device' : 'devices'}`
      : 'Scan complete';

  return (
    <OverlayDialog
      title="Discover Devices"
      description={description}
      descriptionSuccess={!scanning}
      onClose={close}
    >
      {scanning && (
        <p className="discovery-pulse font-14-regular">
          <span className="discovery-indicator" aria-hidden="true" />
          Found devices will appear below
        </p>
      )}
      {!scanning && shown.length > 0 && <h3 className="font-14-semibold">Devices</h3>}
      {shown.length === 0 ? (
        <div className="discovery-empty">
          <p className="font-14-semibold">{scanning ? 'Searching...' : 'No devices found'}</p>
          <p className="font-12-regular">
            {scanning
              ? 'Looking for devices on your network'
              : 'Make sure devices are powered on and connected to the same network'}
          </p>
        </div>
      ) : (
        <ul className="discovery-list" aria-label="Found devices">
          {shown.map((unit, n) => (
            <li
              key={unit.serial || unit.ip}
              className="discovery-card"
              style={{ animationDelay: `${n * CARD_STAGGER_MS}ms` }}
            >
              <div>
                <p className="font-14-semibold">{cardTitle(unit)}</p>
                <p className="font-12-regular">{cardLine(unit)}</p>
              </div>
              <button
                type="button"
                className="dialog-button primary"
                aria-label={`Add ${cardTitle(unit)}`}
                onClick={() => {
                  void stopDiscovery();
                  onPick(unit);
                }}
              >
                Add
              </button>
            </li>
          ))}
        </ul>
      )}
      <div className="dialog-actions">
        <button type="button" className="dialog-button" onClick={close}>
          Close
        </button>
        <button
          type="button"
          className="dialog-button primary"
          disabled={scanning}
          onClick={() => setScan((n) => n + 1)}
        >
          {scanning ? 'Scanning…' : 'Rescan'}
        </button>
      </div>
    </OverlayDialog>
  );
}
