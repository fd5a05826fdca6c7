import { useEffect, useRef, useState, type CSSProperties } from 'react';
import { Icon } from '../../components/icons/Icon';
import type { UserPreferences } from '../../lib/preferences/preferences';
import { useUserPreferences } from '../../lib/preferences/UserPreferencesProvider';

// The gear and its panel of display preferences; each choice applies at once.

interface SegmentProps<K extends keyof UserPreferences> {
  legend: string;
  field: K;
  options: [UserPreferences[K], string][];
}

function Segments<K extends 'theme' | 'temperatureUnit' | 'timeFormat'>({
  legend,
  field,
  options,
}: SegmentProps<K>) {
  const { preferences, updatePreferences } = useUserPreferences();
  const three = options.length === 3;
  const chosen = Math.max(
    0,
    options.findIndex(([value]) => preferences[field] === value),
  );
  return (
    <fieldset className="user-settings-group">
      <legend className="user-settings-legend">{legend}</legend>
      <div
        className={`user-settings-segmented${three ? ' user-settings-segmented--three' : ''}`}
        role="radiogroup"
        aria-label={legend}
      >
        {/* One indicator slides under the chosen segment. */}
        <span
          className="user-settings-indicator"
          aria-hidden="true"
          style={{ '--segment-count': options.length, '--segment-index': chosen } as CSSProperties}
        />
        {options.map(([value, label]) => (
          <button
            key={String(value)}
            type="button"
            role="radio"
            aria-checked={preferences[field] === value}
            className={`user-settings-segment${preferences[field] === value ? ' active' : ''}`}
            onClick={() => updatePreferences({ [field]: value } as Partial<UserPreferences>)}
          >
            {label}
          </button>
        ))}
      </div>
    </fieldset>
  );
}

export function SettingsMenu() {
  const [open, setOpen] = useState(false);
  const menu = useRef<HTMLDivElement>(null);
  const { preferences, updatePreferences } = useUserPreferences();

  useEffect(() => {
    if (!open) return;
    const onMouseDown = (event: MouseEvent) => {
      if (!menu.current?.contains(event.target as Node)) setOpen(false);
    };
    const onKey = (event: KeyboardEvent) => {
      if (event.key === 'Escape') setOpen(false);
    };
    document.addEventListener('mousedown', onMouseDown);
    document.addEventListener('keydown', onKey);
    return () => {
      document.removeEventListener('mousedown', onMouseDown);
      document.removeEventListener('keydown', onKey);
    };
  }, [open]);

  return (
    <div className="user-settings-menu" ref={menu}>
      <button
        type="button"
        className={`user-settings-trigger${open ? ' active' : ''}`}
        aria-label="Open settings"
        aria-expanded={open}
        title="Settings"
        onClick={() => setOpen((v) => !v)}
      >
        <Icon name="gear" />
      </button>
      {open && (
        <div className="user-settings-panel" role="dialog" aria-label="User preferences">
          <h2 className="user-settings-heading">Settings</h2>
          <p className="user-settings-caption">Display preferences</p>
          <Segments
            legend="Appearance"
            field="theme"
            options={[
              ['system', 'System'],
              ['light', 'Light'],
              ['dark', 'Dark'],
            ]}
          />
          <Segments
            legend="Temperature"
            field="temperatureUnit"
            options={[
              ['F', '°F'],
              ['C', '°C'],
            ]}
          />
          <Segments
            legend="Time"
            field="timeFormat"
            options={[
              ['12', '12-hour'],
              ['24', '24-hour'],
            ]}
          />
          <fieldset className="user-settings-group">
            <legend className="user-settings-legend">Tooltips</legend>
            <label className="user-settings-switch-row">
              <span>Show help and graph details</span>
              <input
                type="checkbox"
                role="switch"
                className="user-settings-switch"
                checked={preferences.showTooltips}
                onChange={(event) => updatePreferences({ showTooltips: event.target.checked })}
              />
            </label>
          </fieldset>
        </div>
      )}
    </div>
  );
}
