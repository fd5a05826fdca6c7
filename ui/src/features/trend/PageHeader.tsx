import { useEffect, useRef, useState, type ReactNode } from 'react';
import { Icon, type IconName } from '../../components/icons/Icon';

// The header parts of the Trend Logs page: the mode tabs, the information and warning
// icons and the actions menu.

export function ModeTabs({
  mode,
  onChange,
}: {
  mode: 'device' | 'file';
  onChange: (m: 'device' | 'file') => void;
}) {
  return (
    <div role="tablist" aria-label="Trend log source" className="trend-mode-tabs">
      {(
        [
          ['device', 'Device'],
          ['file', 'File'],
        ] as const
      ).map(([m, label]) => (
        <button
          key={m}
          type="button"
          role="tab"
          aria-selected={mode === m}
          onClick={() => mode !== m && onChange(m)}
        >
          {label}
        </button>
      ))}
    </div>
  );
}

function HoverTip({ label, icon, children }: { label: string; icon: IconName; children: ReactNode }) {
  const [shown, setShown] = useState(false);
  return (
    <span className="trend-tip" onMouseEnter={() => setShown(true)} onMouseLeave={() => setShown(false)}>
      <button type="button" aria-label={label} onFocus={() => setShown(true)} onBlur={() => setShown(false)}>
        <Icon name={icon} width={18} height={18} />
      </button>
      {shown && (
        <div role="tooltip" className="trend-tip-body">
          {children}
        </div>
      )}
    </span>
  );
}

export function InfoTip() {
  return (
    <HoverTip label="Trend logs information" icon="info">
      <h4>Device vs. File</h4>
      <p>
        <strong>Device</strong> - Select a device with Unit Manager 1.3.0 and above to pull trend logs
      </p>
      <p>
        <strong>File</strong> - Import a file from a device to view trend logs
      </p>
      <p>
        <strong>File</strong> - Import CSV or encrypted Native datasets through Manage Data
      </p>
      <h4>Data Processing</h4>
      <p>Large datasets are downsampled while preserving trends</p>
      <p>Data gaps less than a day are automatically filled for smooth visualization</p>
      <h4>Keyboard Shortcuts</h4>
      <p>
        <strong>Ctrl/Cmd + R</strong> - Reset zoom on all graphs
      </p>
      <p>
        <strong>Ctrl/Cmd + S</strong> - Save template changes
      </p>
    </HoverTip>
  );
}

export function WarningTip({ warnings }: { warnings: { title: string; text: string }[] }) {
  if (warnings.length === 0) return null;
  return (
    <HoverTip label="Trend data warning" icon="alert">
      {warnings.map((w) => (
        <div key={w.title}>
          <h4>{w.title}</h4>
          <p>{w.text}</p>
        </div>
      ))}
    </HoverTip>
  );
}

export interface MenuItem {
  label: string;
  onSelect: () => void;
  disabled?: boolean;
  title?: string;
  keys?: string;
}

export function ActionsMenu({
  items,
  switches,
}: {
  items: MenuItem[];
  switches: { label: string; on: boolean; onToggle: (on: boolean) => void }[];
}) {
  const [open, setOpen] = useState(false);
  const root = useRef<HTMLDivElement>(null);
  useEffect(() => {
    if (!open) return;
    const onDown = (e: MouseEvent) => !root.current?.contains(e.target as Node) && setOpen(false);
    document.addEventListener('mousedown', onDown);
    return () => document.removeEventListener('mousedown', onDown);
  }, [open]);
  return (
    <div className="trend-actions" ref={root}>
      <button type="button" aria-label="More actions" aria-expanded={open} onClick={() => setOpen((o) => !o)}>
        <Icon name="more" width={18} height={18} />
      </button>
      {open && (
        <div role="menu" className="trend-actions-menu">
          {items.map((item) => (
            <button
              key={item.label}
              type="button"
              role="menuitem"
              disabled={item.disabled}
              title={item.title}
              onClick={() => {
                setOpen(false);
                item.onSelect();
              }}
            >
              {item.label}
              {item.keys && <kbd>{item.keys}</kbd>}
            </button>
          ))}
          {switches.map((s) => (
            <label key={s.label} className="trend-switch">
              <input
                type="checkbox"
                role="switch"
                checked={s.on}
                onChange={(e) => s.onToggle(e.target.checked)}
              />
              {s.label}
            </label>
          ))}
        </div>
      )}
    </div>
  );
}
