import { useRef } from 'react';
import { Icon } from '../../components/icons/Icon';
import { Floating } from './Floating';
import { TutorialNote, type TutorialStep } from './TutorialNote';

// The side bar's title row: the panel toggle, Add Group (with the tutorial's first step)
// and Import / Export Groups.

export function SidebarHeader({
  collapsed,
  tutorial,
  onToggle,
  onAddGroup,
  onCancelTutorial,
  onNotOverNetwork,
  onTransfer,
}: {
  collapsed: boolean;
  tutorial: TutorialStep;
  onToggle: () => void;
  onAddGroup: () => void;
  onCancelTutorial: () => void;
  onNotOverNetwork: () => void;
  onTransfer: () => void;
}) {
  const addButton = useRef<HTMLButtonElement>(null);
  return (
    <header className="sidebar-header">
      <button
        type="button"
        className="sidebar-toggle"
        title="Toggle panel"
        aria-label="Toggle panel"
        onClick={onToggle}
      >
        ☰
      </button>
      {!collapsed && (
        <>
          <h2 className="font-16-semibold">Groups</h2>
          <button
            ref={addButton}
            type="button"
            className={`sidebar-icon-button${tutorial === 'add-group' ? ' highlighted' : ''}`}
            title="Add Group"
            aria-label="Add Group"
            onClick={onAddGroup}
          >
            +
          </button>
          {tutorial === 'add-group' && (
            <Floating anchor={addButton} side="right" className="tutorial-float">
              <TutorialNote
                step="Step 1 of 2"
                text="Click the highlighted + to create your first group."
                onClose={onCancelTutorial}
              >
                <button type="button" className="dialog-link font-12-medium" onClick={onNotOverNetwork}>
                  Not connecting over network?
                </button>
              </TutorialNote>
            </Floating>
          )}
          <button
            type="button"
            className="sidebar-icon-button"
            title="Import / Export Groups"
            aria-label="Import / Export Groups"
            onClick={onTransfer}
          >
            <Icon name="transfer" width={16} height={16} />
          </button>
        </>
      )}
    </header>
  );
}
