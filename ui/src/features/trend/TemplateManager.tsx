import { useEffect, useRef, useState } from 'react';
import { OverlayDialog } from '../../components/dialogs/OverlayDialog';
import { Icon } from '../../components/icons/Icon';
import { isBuiltIn, MAX_DESCRIPTION, MAX_NAME, type TrendTemplate } from './template-rules';

// The template manager in the page header: the current template, a panel that lists,
// searches, selects, renames and saves templates, and the actions of each entry.

export interface TemplateManagerProps {
  templates: readonly TrendTemplate[];
  current: TrendTemplate;
  hasChanges: boolean;
  autoSave: boolean;
  deviceId: string;
  unitDefault: string | undefined;
  onSave: () => void;
  onCreateBlank: () => void;
  onSelect: (id: string) => void;
  onRename: (id: string, name: string) => void;
  onDescribe: (id: string, description: string) => void;
  onSetDefault: (id: string) => void;
  onDelete: (t: TrendTemplate) => void;
}

export function TemplateManager(props: TemplateManagerProps) {
  const { templates, current, hasChanges, deviceId, unitDefault } = props;
  const [open, setOpen] = useState(false);
  const [query, setQuery] = useState('');
  const [menuFor, setMenuFor] = useState<string | null>(null);
  const [renaming, setRenaming] = useState<{ id: string; name: string } | null>(null);
  const [describing, setDescribing] = useState<{ id: string; text: string } | null>(null);
  const lastClick = useRef<{ id: string; at: number } | null>(null);
  const root = useRef<HTMLDivElement>(null);
  const builtIn = isBuiltIn(current);

  useEffect(() => {
    if (!open) return;
    const onDown = (e: MouseEvent) => {
      if (describing || root.current?.contains(e.target as Node)) return;
      setOpen(false);
      setMenuFor(null);
    };
    const onKey = (e: KeyboardEvent) => e.key === 'Escape' && setMenuFor(null);
    document.addEventListener('mousedown', onDown);
    document.addEventListener('keydown', onKey);
    return () => {
      document.removeEventListener('mousedown', onDown);
      document.removeEventListener('keydown', onKey);
    };
  }, [open, describing]);

  const q = query.trim().toLowerCase();
  const shown = templates.filter(
    (t) => !q || t.name.toLowerCase().includes(q) || (t.description ?? '').toLowerCase().includes(q),
  );
  const click = (t: TrendTemplate) => {
    const now = Date.now();
    const previous = lastClick.current;
    lastClick.current = { id: t.id, at: now };
    if (t.id === current.id && !isBuiltIn(t) && previous?.id === t.id) {
      const gap = now - previous.at;
      if (gap >= 300 && gap <= 1000) {
        setRenaming({ id: t.id, name: t.name });
        return;
      }
    }
    if (t.id !== current.id) props.onSelect(t.id);
  };
  const finishRename = () => {
    if (!renaming) return;
    const old = templates.find((t) => t.id === renaming.id);
    const name = renaming.name.trim();
    if (old && name && name !== old.name) props.onRename(renaming.id, name);
    setRenaming(null);
  };
  const dot = hasChanges && (!props.autoSave || builtIn);

  return (
    <div className="trend-templates" ref={root}>
      <button
        type="button"
        className="trend-template-button"
        aria-expanded={open}
        title={hasChanges ? 'Save current template' : undefined}
        onClick={() => setOpen((o) => !o)}
      >
        {current.name || 'Select Template'}
        {dot && <span aria-label="Unsaved changes"> •</span>}
      </button>
      {open && (
        <div className="trend-template-panel" role="dialog" aria-label="Templates">
          <header>
            <h3 className="font-14-semibold">Templates</h3>
            <button
              type="button"
              disabled={!hasChanges}
              title={
                !hasChanges
                  ? 'No changes to save'
                  : builtIn
                    ? 'Save as new template (Ctrl/Cmd+S)'
                    : 'Save changes to current template (Ctrl/Cmd+S)'
              }
              onClick={props.onSave}
            >
              Save
            </button>
            <button
              type="button"
              title="Create new blank template"
              aria-label="Create new blank template"
              onClick={props.onCreateBlank}
            >
              +
            </button>
          </header>
          <input
            type="search"
            placeholder="Search templates..."
            value={query}
            onChange={(e) => setQuery(e.target.value)}
          />
          {shown.length === 0 && <p className="font-12-regular">No templates match your search.</p>}
          {templates.length === 1 && !q && (
            <p className="font-12-regular">No custom templates yet. Click + to create one.</p>
          )}
          <ul className="trend-template-list">
            {shown.map((t) => {
              const isDefault = !!deviceId && unitDefault === t.id;
              const noActions = isBuiltIn(t) && (!deviceId || isDefault);
              return (
                <li key={t.id} aria-current={t.id === current.id}>
                  {renaming?.id === t.id ? (
                    <input
                      autoFocus
                      aria-label="Template name"
                      maxLength={MAX_NAME}
                      value={renaming.name}
                      onChange={(e) => setRenaming({ id: t.id, name: e.target.value })}
                      onBlur={finishRename}
                      onKeyDown={(e) => {
                        if (e.key === 'Enter') finishRename();
                        if (e.key === 'Escape') setRenaming(null);
                      }}
                    />
                  ) : (
                    <button type="button" className="trend-template-entry" onClick={() => click(t)}>
                      {t.name}
                    </button>
                  )}
                  {isDefault && <span className="trend-badge">Default</span>}
                  {t.description && (
                    <span className="trend-info" title={t.description} aria-label={t.description}>
                      <Icon name="info" width={14} height={14} />
                    </span>
                  )}
                  <button
                    type="button"
                    aria-label={noActions ? 'No actions available' : 'Template actions'}
                    title={noActions ? 'No actions available' : 'Template actions'}
                    disabled={noActions}
                    onClick={() => setMenuFor(menuFor === t.id ? null : t.id)}
                  >
                    <Icon name="more" width={14} height={14} />
                  </button>
                  {menuFor === t.id && (
                    <div role="menu" className="trend-template-actions">
                      {!isBuiltIn(t) && (
                        <>
                          <button
                            type="button"
                            role="menuitem"
                            onClick={() => (setMenuFor(null), setRenaming({ id: t.id, name: t.name }))}
                          >
                            Edit Name
                          </button>
                          <button
                            type="button"
                            role="menuitem"
                            onClick={() => (
                              setMenuFor(null),
                              setDescribing({ id: t.id, text: t.description ?? '' })
                            )}
                          >
                            Edit Description
                          </button>
                        </>
                      )}
                      {deviceId && !isDefault && (
                        <button
                          type="button"
                          role="menuitem"
                          onClick={() => (setMenuFor(null), props.onSetDefault(t.id))}
                        >
                          Set as Default for Device
                        </button>
                      )}
                      {!isBuiltIn(t) && (
                        <button
                          type="button"
                          role="menuitem"
                          onClick={() => (setMenuFor(null), props.onDelete(t))}
                        >
                          Delete Template
                        </button>
                      )}
                    </div>
                  )}
                </li>
              );
            })}
          </ul>
        </div>
      )}
      {describing && (
        <OverlayDialog title="Edit Description" onClose={() => setDescribing(null)}>
          <textarea
            aria-label="Description"
            placeholder="Enter template description..."
            maxLength={MAX_DESCRIPTION}
            value={describing.text}
            onChange={(e) => setDescribing({ ...describing, text: e.target.value })}
          />
          <p className="font-12-regular">
            {describing.text.length} / {MAX_DESCRIPTION} characters
          </p>
          <footer className="trend-dialog-footer">
            <button type="button" onClick={() => setDescribing(null)}>
              Cancel
            </button>
            <button
              type="button"
              className="primary"
              onClick={() => {
                props.onDescribe(describing.id, describing.text.trim());
                setDescribing(null);
              }}
            >
              Save
            </button>
          </footer>
        </OverlayDialog>
      )}
    </div>
  );
}
