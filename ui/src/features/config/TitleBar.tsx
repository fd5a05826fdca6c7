import { useEffect, useRef, useState } from 'react';
import type { NavStack, UnitScale } from '../../lib/config/navigation';
import { CloseShield, NavigationPath } from './NavigationPath';
import { PressButton } from './PressButton';
import { Shield } from './Shield';

// The bar above every configuration page: back, the title, the temperature-unit warning,
// "Main Menu" and the navigation path.

const TITLE_SHIELD_MS = 300;

function UnitWarning({
  scale,
  preference,
  title,
}: {
  scale: UnitScale;
  preference: 'F' | 'C';
  title: string;
}) {
  const [open, setOpen] = useState(false);
  const [pinned, setPinned] = useState(false);
  const box = useRef<HTMLSpanElement>(null);
  const mismatch = scale.scale !== preference;
  useEffect(() => {
    setOpen(false);
    setPinned(false);
  }, [title, mismatch]);
  useEffect(() => {
    if (!open) return;
    const outside = (e: PointerEvent) =>
      !box.current?.contains(e.target as Node) && (setOpen(false), setPinned(false));
    const escape = (e: KeyboardEvent) => e.key === 'Escape' && (setOpen(false), setPinned(false));
    document.addEventListener('pointerdown', outside);
    document.addEventListener('keydown', escape);
    return () => {
      document.removeEventListener('pointerdown', outside);
      document.removeEventListener('keydown', escape);
    };
  }, [open]);
  if (!mismatch) return <span className="config-unit-warning placeholder" />;
  const first = scale.assumed
    ? `The unit temperature scale was not received (°${scale.scale} is assumed).`
    : `This unit reports °${scale.scale}.`;
  return (
    <span className="config-unit-warning" ref={box}>
      <button
        type="button"
        aria-label="Temperature unit mismatch"
        onMouseEnter={() => setOpen(true)}
        onMouseLeave={() => !pinned && setOpen(false)}
        onFocus={() => setOpen(true)}
        onBlur={() => !pinned && setOpen(false)}
        onClick={() => {
          setPinned(!pinned);
          setOpen(!pinned);
        }}
      >
        °!
      </button>
      {open && (
        <div className="config-tooltip" role="tooltip">
          <strong>Temperature Unit Mismatch</strong>
          <ul>
            <li>
              {first} Configuration temperature values and setpoints are displayed in °{preference}. Device
              settings are unchanged.
            </li>
          </ul>
        </div>
      )}
    </span>
  );
}

export function TitleBar({
  title,
  showBack,
  onBack,
  onMainMenu,
  stack,
  onJump,
  scale,
  preference,
}: {
  title: string;
  showBack: boolean;
  onBack: () => void;
  onMainMenu: () => void;
  stack: NavStack;
  onJump: (page: string, index: number) => void;
  scale: UnitScale;
  preference: 'F' | 'C';
}) {
  const [pathOpen, setPathOpen] = useState(false);
  const [closed, setClosed] = useState(0);
  const close = () => {
    setPathOpen(false);
    setClosed((n) => n + 1);
  };
  return (
    <header className="config-title-bar">
      <Shield trigger={title} ms={TITLE_SHIELD_MS} zIndex={3000} />
      <span className="config-title-left">
        {showBack && (
          <PressButton className="config-back" label="Back" navigation onPress={onBack}>
            ‹
          </PressButton>
        )}
      </span>
      <h2 className="config-title font-20-semibold">{title}</h2>
      <span className="config-title-right">
        <UnitWarning scale={scale} preference={preference} title={title} />
        <PressButton className="config-title-button" navigation onPress={onMainMenu}>
          Main Menu
        </PressButton>
        <PressButton className="config-title-button" onPress={() => setPathOpen(true)}>
          Navigation Path
        </PressButton>
      </span>
      {pathOpen && (
        <NavigationPath
          stack={stack}
          onClose={close}
          onJump={(page, index) => {
            close();
            onJump(page, index);
          }}
        />
      )}
      <CloseShield trigger={closed} />
    </header>
  );
}
