import { useEffect, useRef, useState, type CSSProperties, type ReactNode } from 'react';
import type { YRange } from '../../lib/monitoring/graph-scale';
import { WidgetIcon } from './WidgetIcon';

// The title bar every widget shares; it is also the grid's drag handle.

export interface WidgetHeaderProps {
  title: string;
  onEdit?: () => void;
  onDelete?: () => void;
  onPopOut?: () => void;
  minimalHeader?: boolean;
  showDragHandle?: boolean;
  deviceName?: string;
  deviceIp?: string;
  isInPopout?: boolean;
  customYRange?: YRange | null;
  onSetCustomYRange?: (min: number, max: number) => void;
  onClearCustomYRange?: () => void;
  onResetZoom?: () => void;
  paginationControls?: ReactNode;
  extraActions?: ReactNode;
  containerWidth?: number;
}

function headerTitle({ title, minimalHeader, deviceName, deviceIp }: WidgetHeaderProps) {
  if (minimalHeader && (deviceName || deviceIp)) {
    const unit = [deviceName, deviceIp].filter(Boolean).join(' - ');
    return { text: `${title}: ${unit}`, tooltip: [deviceName, deviceIp, title].filter(Boolean).join(' - ') };
  }
  return { text: title, tooltip: title };
}

function RangeInput({
  label,
  value,
  onChange,
  bound,
}: {
  label: string;
  value: string;
  onChange: (text: string) => void;
  bound: number | undefined;
}) {
  return (
    <label>
      {label}
      <input
        type="number"
        step="any"
        value={value}
        placeholder={bound === undefined ? 'Auto' : String(bound)}
        onChange={(e) => onChange(e.target.value)}
      />
    </label>
  );
}

function YRangePanel({
  range,
  onApply,
  onAuto,
  onClose,
  toggle,
}: {
  range: YRange | null | undefined;
  onApply: (min: number, max: number) => void;
  onAuto: () => void;
  onClose: () => void;
  toggle: HTMLElement | null;
}) {
  const [min, setMin] = useState('');
  const [max, setMax] = useState('');
  const panel = useRef<HTMLDivElement>(null);
  useEffect(() => {
    const onPress = (event: MouseEvent) => {
      const target = event.target as Node;
      if (panel.current?.contains(target) || toggle?.contains(target)) return;
      onClose();
    };
    const timer = setTimeout(() => document.addEventListener('mousedown', onPress), 100);
    return () => {
      clearTimeout(timer);
      document.removeEventListener('mousedown', onPress);
    };
  }, [onClose, toggle]);
  const apply = () => {
    const lo = Number.parseFloat(min);
    const hi = Number.parseFloat(max);
    if (!Number.isFinite(lo) || !Number.isFinite(hi) || !Number.isFinite(hi - lo)) {
      window.alert('Please enter finite numbers for Y-Min and Y-Max');
    } else if (lo >= hi) {
      window.alert('Y-Min must be less than Y-Max');
    } else {
      onApply(lo, hi);
    }
  };
  return (
    <div className="widget-y-range-panel" ref={panel}>
      <RangeInput label="Y-Min:" value={min} onChange={setMin} bound={range?.min} />
      <RangeInput label="Y-Max:" value={max} onChange={setMax} bound={range?.max} />
      <button type="button" title="Apply custom Y-axis range" onClick={apply}>
        Apply
      </button>
      <button
        type="button"
        title="Clear custom range and return to auto-scaling"
        onClick={() => {
          setMin('');
          setMax('');
          onAuto();
        }}
      >
        Auto
      </button>
    </div>
  );
}

export function WidgetHeader(props: WidgetHeaderProps) {
  const { minimalHeader, isInPopout, showDragHandle = true, customYRange } = props;
  const [panelOpen, setPanelOpen] = useState(false);
  const toggle = useRef<HTMLButtonElement>(null);
  const variant = isInPopout ? 'popout' : minimalHeader ? 'minimal' : 'standard';
  const { text, tooltip } = headerTitle(props);
  const hasRange = !!props.onSetCustomYRange && !!props.onClearCustomYRange;
  const button = (
    label: string,
    title: string,
    icon: Parameters<typeof WidgetIcon>[0]['name'],
    onClick: () => void,
    extra = '',
  ) => (
    <button
      type="button"
      className={`widget-button${extra}`}
      aria-label={label}
      title={title}
      onClick={onClick}
    >
      <WidgetIcon name={icon} />
    </button>
  );
  return (
    <div className={`widget-header widget-header--${variant}`}>
      {!minimalHeader && showDragHandle && (
        <span className="widget-drag-handle" title="Drag to move" aria-hidden="true">
          <WidgetIcon name="drag" />
        </span>
      )}
      <h3 className="widget-title font-16-semibold" title={tooltip}>
        {text}
      </h3>
      {props.paginationControls && (
        <div
          className="widget-pagination"
          style={{ '--widget-width': `${props.containerWidth ?? 0}px` } as CSSProperties}
        >
          {props.paginationControls}
        </div>
      )}
      <div className="widget-controls">
        {props.extraActions}
        {props.onResetZoom && button('Reset zoom', 'Reset Zoom (Ctrl/Cmd + R)', 'reset', props.onResetZoom)}
        {hasRange && (
          <button
            ref={toggle}
            type="button"
            className={`widget-button${customYRange || panelOpen ? ' widget-button--active' : ''}`}
            aria-label="Toggle Y-axis controls"
            aria-expanded={panelOpen}
            title={
              customYRange
                ? `Custom Y-Axis: ${customYRange.min} - ${customYRange.max}`
                : 'Auto Y-Axis (Click to customize)'
            }
            onClick={() => setPanelOpen((open) => !open)}
          >
            <WidgetIcon name="yaxis" />
          </button>
        )}
        {props.onPopOut && !isInPopout && button('Pop out widget', 'Pop Out', 'popout', props.onPopOut)}
        {props.onEdit && !minimalHeader && button('Edit widget', 'Edit', 'edit', props.onEdit)}
        {props.onDelete &&
          !minimalHeader &&
          button('Delete widget', 'Delete', 'delete', props.onDelete, ' widget-button--delete')}
      </div>
      {hasRange && panelOpen && (
        <YRangePanel
          range={customYRange}
          toggle={toggle.current}
          onApply={props.onSetCustomYRange!}
          onAuto={props.onClearCustomYRange!}
          onClose={() => setPanelOpen(false)}
        />
      )}
    </div>
  );
}
