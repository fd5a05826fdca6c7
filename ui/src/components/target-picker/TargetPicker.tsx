import { useState } from 'react';
import './target-picker.css';

// The list of units to copy something to, by group: a group's box chooses or drops all
// its units, a unit's box chooses it and marks its group, and dropping a group's last
// chosen unit unmarks the group. The schedule and the users transfers share it.

export interface TargetUnit {
  id: string;
  name: string;
  ip: string;
}

export interface TargetGroup {
  id: string;
  name: string;
  units: TargetUnit[];
}

export function useTargetChoice(targets: readonly TargetGroup[]) {
  const [units, setUnits] = useState<Set<string>>(new Set());
  const [groups, setGroups] = useState<Set<string>>(new Set());
  const [expanded, setExpanded] = useState<Set<string>>(new Set());

  const toggleGroup = (id: string) => {
    const group = targets.find((g) => g.id === id);
    if (!group) return;
    const on = !groups.has(id);
    const nextGroups = new Set(groups);
    const nextUnits = new Set(units);
    if (on) nextGroups.add(id);
    else nextGroups.delete(id);
    for (const unit of group.units) {
      if (on) nextUnits.add(unit.id);
      else nextUnits.delete(unit.id);
    }
    setGroups(nextGroups);
    setUnits(nextUnits);
  };
  const toggleUnit = (groupId: string, unitId: string) => {
    const nextUnits = new Set(units);
    if (nextUnits.has(unitId)) nextUnits.delete(unitId);
    else nextUnits.add(unitId);
    const nextGroups = new Set(groups);
    if (targets.find((g) => g.id === groupId)?.units.some((u) => nextUnits.has(u.id)))
      nextGroups.add(groupId);
    else nextGroups.delete(groupId);
    setUnits(nextUnits);
    setGroups(nextGroups);
  };
  const selectAll = () => {
    setGroups(new Set(targets.map((g) => g.id)));
    setUnits(new Set(targets.flatMap((g) => g.units.map((u) => u.id))));
  };
  const toggleExpanded = (id: string) =>
    setExpanded((current) => {
      const next = new Set(current);
      if (next.has(id)) next.delete(id);
      else next.add(id);
      return next;
    });
  const chosen = targets.flatMap((g) => g.units).filter((u) => units.has(u.id));
  return { units, groups, expanded, chosen, toggleGroup, toggleUnit, selectAll, toggleExpanded };
}

export type TargetChoice = ReturnType<typeof useTargetChoice>;

export function TargetPicker({ targets, choice }: { targets: readonly TargetGroup[]; choice: TargetChoice }) {
  return (
    <ul className="transfer-groups">
      {targets.map((group) => (
        <li key={group.id}>
          <div className="transfer-group-row font-14-regular">
            <button
              type="button"
              aria-label={`Expand ${group.name}`}
              aria-expanded={choice.expanded.has(group.id)}
              onClick={() => choice.toggleExpanded(group.id)}
            >
              {choice.expanded.has(group.id) ? '▾' : '▸'}
            </button>
            <label>
              <input
                type="checkbox"
                checked={choice.groups.has(group.id)}
                onChange={() => choice.toggleGroup(group.id)}
              />
              {group.name} ({group.units.length})
            </label>
          </div>
          {choice.expanded.has(group.id) && (
            <ul className="transfer-units">
              {group.units.map((unit) => (
                <li key={unit.id} className="font-14-regular">
                  <label>
                    <input
                      type="checkbox"
                      checked={choice.units.has(unit.id)}
                      onChange={() => choice.toggleUnit(group.id, unit.id)}
                    />
                    {unit.name} <span className="transfer-ip">{unit.ip}</span>
                  </label>
                </li>
              ))}
            </ul>
          )}
        </li>
      ))}
    </ul>
  );
}
