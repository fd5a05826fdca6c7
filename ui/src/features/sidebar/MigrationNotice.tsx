import { OverlayDialog } from '../../components/dialogs/OverlayDialog';
import { formerGroupsText, type MovedUnit } from './usb-unit';

// Tells the user which saved units at the USB address were moved to the Direct
// Connection section, and from which groups.

export function MigrationNotice({ moved, onClose }: { moved: readonly MovedUnit[]; onClose: () => void }) {
  const many = moved.length > 1;
  return (
    <OverlayDialog title={`${many ? 'Devices' : 'Device'} Moved to Direct Connection`} onClose={onClose}>
      <div className="dialog-form migration-notice font-14-regular">
        <p>
          The following device{many ? 's have' : ' has'} been automatically moved to the
          <b> Direct Connection</b> section for USB connectivity:
        </p>
        <ul className="migration-list">
          {moved.map((unit) => (
            <li key={unit.name}>
              <b>{unit.name}</b> {formerGroupsText(unit)}
            </li>
          ))}
        </ul>
        <p className="dialog-info">
          OTG Devices manually added via <code>IP Address</code> are now exclusively managed through the
          Direct Connection feature for USB-connected devices. You will need to re-sign in.
        </p>
        <div className="dialog-actions">
          <button type="button" className="dialog-button primary" autoFocus onClick={onClose}>
            Got It
          </button>
        </div>
      </div>
    </OverlayDialog>
  );
}
