import { useRef, useState, type ReactNode } from 'react';
import { Icon } from '../../components/icons/Icon';
import { Floating } from './Floating';

// The side bar's section of the unit on the USB cable.

export function DirectConnection({
  open,
  online,
  signedIn,
  infoShown,
  onToggle,
  onInfo,
  children,
}: {
  open: boolean;
  online: boolean;
  signedIn: boolean;
  infoShown: boolean;
  onToggle: () => void;
  onInfo: (shown: boolean) => void;
  children: ReactNode;
}) {
  const [hover, setHover] = useState(false);
  const shown = infoShown || hover;
  const icon = useRef<HTMLSpanElement>(null);
  return (
    <section className="sidebar-section direct-connection" aria-label="Direct Connection">
      <div className="sidebar-section-head">
        <button
          type="button"
          className="sidebar-section-toggle font-12-semibold"
          aria-expanded={open}
          onClick={onToggle}
        >
          Direct Connection
        </button>
        {online && (
          <span className={`usb-state${signedIn ? '' : ' waiting'}`}>
            <Icon
              name="usb"
              width={14}
              height={14}
              title={signedIn ? 'USB connected' : 'USB detected, sign in required'}
            />
          </span>
        )}
        <span
          ref={icon}
          className="usb-info"
          onMouseEnter={() => setHover(true)}
          onMouseLeave={() => {
            setHover(false);
            onInfo(false);
          }}
        >
          <Icon name="info" width={14} height={14} title="About Direct Connection" />
          {shown && (
            <Floating anchor={icon} side="below" shiftLeftPx={150} className="usb-info-panel font-12-regular">
              <div role="tooltip">
                <p className="font-14-semibold">Direct Connection</p>
                <p>
                  Connect your laptop to the <b>USB-C</b> port on the underside of the <b>Unit Manager</b>.
                  The <b>laptop</b> end of the cable can be USB-A or USB-C.
                </p>
                <p>
                  Sign in to the device to use the USB connection. If the same device is already added by IP,
                  the IP connection will be disabled while USB is active. Devices showing the{' '}
                  <Icon name="usb" width={12} height={12} /> icon are connected via USB.
                </p>
                <p>
                  <b>Note:</b> After using USB, you&apos;ll need to sign in to the IP device again when you
                  restart the app.
                </p>
              </div>
            </Floating>
          )}
        </span>
      </div>
      {open && children}
    </section>
  );
}
