import { useEffect, useState } from 'react';
import { createPortal } from 'react-dom';
import { WidgetConfigModal, type WidgetConfigValues } from '../../../components/widgets/WidgetConfigModal';
import { WidgetIcon, type WidgetIconName } from '../../../components/widgets/WidgetIcon';
import { WIDGET_KINDS, type BoardChoice } from '../../../lib/monitoring/widget-kinds';

// The "Add a widget" dialog: a card per widget kind, then the kind's configuration.

export interface NewWidget extends WidgetConfigValues {
  type: string;
}

const initialTitle = (type: string, n: number) =>
  ({
    graph: `Graph ${n}`,
    dashboard: `Dashboard ${n}`,
    envelope: 'Envelope',
    psychChart: 'Psychrometric Chart',
  })[type] ?? '';

export function AddWidgetPicker({
  widgetCount,
  boardChoices,
  onAdd,
  onClose,
}: {
  widgetCount: number;
  boardChoices: readonly BoardChoice[];
  onAdd: (widget: NewWidget) => void;
  onClose: () => void;
}) {
  const [kind, setKind] = useState<string | null>(null);
  useEffect(() => {
    if (kind) return;
    const onKey = (event: KeyboardEvent) => event.key === 'Escape' && onClose();
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [kind, onClose]);

  if (kind) {
    return (
      <WidgetConfigModal
        type={kind}
        mode="add"
        initialValues={{ title: initialTitle(kind, widgetCount + 1) }}
        boardChoices={boardChoices}
        onBack={() => setKind(null)}
        onCancel={onClose}
        onSubmit={(values) => onAdd({ ...values, type: kind })}
      />
    );
  }
  return createPortal(
    <div className="wcm-overlay" onMouseDown={(e) => e.target === e.currentTarget && onClose()}>
      <div className="wcm-dialog add-widget-picker" role="dialog" aria-modal="true" aria-label="Add a widget">
        <header className="wcm-header">
          <div>
            <h2 className="font-18-semibold">Add a widget</h2>
            <p className="font-14-regular add-widget-intro">Choose what you want to see on this page.</p>
          </div>
          <button type="button" className="wcm-close" aria-label="Close" onClick={onClose}>
            ×
          </button>
        </header>
        <div className="add-widget-kinds">
          {WIDGET_KINDS.map((k) => (
            <button key={k.type} type="button" className="add-widget-card" onClick={() => setKind(k.type)}>
              <WidgetIcon name={k.type as WidgetIconName} />
              <span className="add-widget-label font-16-semibold">{k.label}</span>
              <span className="add-widget-description font-14-regular">{k.description}</span>
              <span className="add-widget-size" title="Default size (columns × rows)">
                {k.size}
              </span>
            </button>
          ))}
        </div>
      </div>
    </div>,
    document.body,
  );
}
