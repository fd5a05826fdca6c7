import { createPortal } from 'react-dom';
import type { SetpointEntry } from '../../lib/config/menu-data';
import { shownText } from '../../lib/config/setpoint-values';
import { PressButton } from './PressButton';

// The information panel of a setpoint: its limits and default in the shown unit, the
// "Set to Default" button, and the description.

export function SetpointInfoPanel({
  sp,
  min,
  max,
  hasDefault,
  defaultValue,
  unit,
  locked,
  onDefault,
  onClose,
}: {
  sp: SetpointEntry;
  min?: number;
  max?: number;
  hasDefault: boolean;
  defaultValue: number | null;
  unit: string;
  locked: boolean;
  onDefault: () => void;
  onClose: () => void;
}) {
  const figure = (value: number | undefined | null) =>
    value === undefined || value === null ? '--' : `${shownText(value)}${unit}`;
  return createPortal(
    <div
      className="config-overlay"
      role="presentation"
      onMouseDown={(e) => e.target === e.currentTarget && onClose()}
    >
      <section className="setpoint-info" role="dialog" aria-label="Setpoint Info">
        <span className="setpoint-info-tile font-12-semibold">Info</span>
        <h3 className="font-18-semibold">{sp.setpointSmallTitle ?? sp.setpointFullTitle}</h3>
        <div className="setpoint-info-figures">
          <div>
            <span className="font-20-semibold">{figure(min)}</span>
            <span className="font-12-regular">Min Setpoint</span>
          </div>
          {hasDefault && (
            <div>
              <span className="font-20-semibold">{figure(defaultValue)}</span>
              <PressButton className="footer-button blue" disabled={locked} onPress={onDefault}>
                Set to Default
              </PressButton>
            </div>
          )}
          <div>
            <span className="font-20-semibold">{figure(max)}</span>
            <span className="font-12-regular">Max Setpoint</span>
          </div>
        </div>
        <hr />
        <p className="font-14-regular">{sp.description ?? ''}</p>
      </section>
    </div>,
    document.body,
  );
}
