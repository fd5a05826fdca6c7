import { useEffect, useRef, useState } from 'react';
import { createPortal } from 'react-dom';
import { canonicalTitle, CIRCUIT_LETTERS, type MonitoringPoint } from '../../lib/catalogue';
import { MAX_GRAPH_POINTS, widgetKind, type BoardChoice } from '../../lib/monitoring/widget-kinds';
import { TopicPicker } from './TopicPicker';
import { WidgetIcon, type WidgetIconName } from './WidgetIcon';

// The one dialog in which widgets are added and edited; its fields follow the kind.

export interface WidgetConfigValues {
  title: string;
  topic_titles: string[];
  circuit?: string;
  envelopeName?: string;
  boardType?: string;
  boardNumber?: string;
}

export interface WidgetConfigModalProps {
  type: string;
  mode: 'add' | 'edit';
  initialValues?: Partial<WidgetConfigValues>;
  onSubmit: (values: WidgetConfigValues) => void;
  onCancel: () => void;
  onBack?: () => void;
  boardChoices?: readonly BoardChoice[];
  envelopeNames?: readonly string[];
  topicOptions?: readonly MonitoringPoint[];
}

export function WidgetConfigModal({
  type,
  mode,
  initialValues = {},
  onSubmit,
  onCancel,
  onBack,
  boardChoices = [],
  envelopeNames = [],
  topicOptions,
}: WidgetConfigModalProps) {
  const kind = widgetKind(type);
  const [title, setTitle] = useState(initialValues.title ?? '');
  const [selected, setSelected] = useState<string[]>(() => {
    const titles = initialValues.topic_titles ?? [];
    return topicOptions ? [...titles] : [...new Set(titles.map(canonicalTitle))];
  });
  const [circuit, setCircuit] = useState(initialValues.circuit ?? 'A');
  const [envelopeName, setEnvelopeName] = useState(initialValues.envelopeName ?? envelopeNames[0] ?? '');
  const [board, setBoard] = useState(() =>
    initialValues.boardType
      ? `${initialValues.boardType}:${initialValues.boardNumber ?? '1'}`
      : boardChoices[0]
        ? `${boardChoices[0].type}:${boardChoices[0].number}`
        : '',
  );
  const titleInput = useRef<HTMLInputElement>(null);
  useEffect(() => titleInput.current?.focus(), []);
  useEffect(() => {
    const onKey = (event: KeyboardEvent) => event.key === 'Escape' && onCancel();
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [onCancel]);

  const isGraph = kind.type === 'graph';
  const picksPoints = isGraph || kind.type === 'dashboard';
  const chosenBoard = boardChoices.find((b) => `${b.type}:${b.number}` === board);
  const valid =
    kind.type === 'ioboard' ? !!chosenBoard : title.trim() !== '' && (!picksPoints || selected.length > 0);
  const submit = () => {
    if (!valid) return;
    onSubmit({
      title: kind.type === 'ioboard' ? chosenBoard!.label : title.trim(),
      topic_titles: selected,
      circuit,
      envelopeName,
      boardType: chosenBoard?.type,
      boardNumber: chosenBoard?.number,
    });
  };
  const heading = `${mode === 'add' ? 'New' : 'Edit'} ${kind.label}`;

  return createPortal(
    <div className="wcm-overlay" onMouseDown={(e) => e.target === e.currentTarget && onCancel()}>
      <div className="wcm-dialog" role="dialog" aria-modal="true" aria-label={heading} data-type={kind.type}>
        <header className="wcm-header">
          <h2 className="font-18-semibold">
            <WidgetIcon name={kind.type as WidgetIconName} />
            {heading}
          </h2>
          <button type="button" className="wcm-close" aria-label="Close" onClick={onCancel}>
            ×
          </button>
        </header>
        <div className="wcm-body">
          {kind.type !== 'ioboard' && (
            <label className="wcm-field">
              Title
              <input
                ref={titleInput}
                value={title}
                onChange={(e) => setTitle(e.target.value)}
                onKeyDown={(e) => e.key === 'Enter' && submit()}
              />
            </label>
          )}
          {picksPoints && (
            <div className="wcm-field">
              <div className="wcm-points-heading">
                <span>{`Data points${isGraph ? ` (max ${MAX_GRAPH_POINTS})` : ''}`}</span>
                <span className="wcm-points-count">
                  {selected.length === 0 ? 'Select at least one data point' : `${selected.length} selected`}
                </span>
                {selected.length > 0 && (
                  <button type="button" className="wcm-clear" onClick={() => setSelected([])}>
                    Clear all
                  </button>
                )}
              </div>
              <TopicPicker
                group={kind.type}
                options={topicOptions}
                selected={selected}
                onChange={setSelected}
                maxSelected={isGraph ? MAX_GRAPH_POINTS : undefined}
                idPrefix="wcm-topics"
              />
            </div>
          )}
          {kind.type === 'envelope' && (
            <>
              <label className="wcm-field">
                Circuit
                <select value={circuit} onChange={(e) => setCircuit(e.target.value)}>
                  {CIRCUIT_LETTERS.map((c) => (
                    <option key={c} value={c}>{`Circuit ${c}`}</option>
                  ))}
                </select>
              </label>
              {envelopeNames.length >= 2 && (
                <label className="wcm-field">
                  Envelope profile
                  <select value={envelopeName} onChange={(e) => setEnvelopeName(e.target.value)}>
                    {envelopeNames.map((n) => (
                      <option key={n}>{n}</option>
                    ))}
                  </select>
                </label>
              )}
            </>
          )}
          {kind.type === 'ioboard' &&
            (boardChoices.length === 0 ? (
              <p>No I/O boards reported by this device yet.</p>
            ) : (
              <label className="wcm-field">
                Board
                <select value={board} onChange={(e) => setBoard(e.target.value)}>
                  {boardChoices.map((b) => (
                    <option key={`${b.type}:${b.number}`} value={`${b.type}:${b.number}`}>
                      {b.label}
                    </option>
                  ))}
                </select>
              </label>
            ))}
          {kind.type === 'psychChart' && (
            <p>Uses this device&apos;s space, supply, return, and outdoor air readings.</p>
          )}
        </div>
        <footer className="wcm-footer">
          {onBack && (
            <button type="button" className="wcm-back" onClick={onBack}>
              Back
            </button>
          )}
          <button type="button" className="wcm-primary" disabled={!valid} onClick={submit}>
            {mode === 'add' && <WidgetIcon name="plus" />}
            {mode === 'add' ? 'Add Widget' : 'Save'}
          </button>
        </footer>
      </div>
    </div>,
    document.body,
  );
}
