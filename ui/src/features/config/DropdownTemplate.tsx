import { useMemo, useState } from 'react';
import { createPortal } from 'react-dom';
import type { DropdownCard, DropdownOption, DropdownRow, PageMetadata } from '../../lib/config/menu-data';
import { useConfigRole } from '../../lib/config/ConfigRoleProvider';
import {
  cardListed,
  choiceGrey,
  choiceHidden,
  choiceWrites,
  dealColumns,
  dropdownTopics,
  isSwitch,
  rowChoices,
  rowDisabled,
  rowValueText,
} from '../../lib/config/dropdown-rules';
import { useMqttTopicPayloads } from '../../lib/config/useMqttTopicPayloads';
import { useMqttClient } from '../../lib/unit-client/MqttClientProvider';
import { useConfigNavigation } from './config-context';
import { useConfigToast } from './ConfigToast';
import { PressButton } from './PressButton';

// Pages of type "dropdown": titled cards of rows, each row showing a setting and opening
// a small chooser; a choice is written as soon as it is pressed.

interface Open {
  id: string;
  row: DropdownRow;
}

export function DropdownTemplate({ metadata, widgets }: { metadata: PageMetadata; widgets: DropdownCard[] }) {
  const mqtt = useMqttClient();
  const toast = useConfigToast();
  const { role } = useConfigRole();
  const { version, navigate } = useConfigNavigation();
  const topics = useMemo(() => dropdownTopics(widgets), [widgets]);
  const values = useMqttTopicPayloads(topics);
  const [chosen, setChosen] = useState<Record<string, DropdownOption>>({});
  const [open, setOpen] = useState<Open | null>(null);
  const cards = widgets
    .map((card, i) => ({ card, id: `card${i}` }))
    .filter((c) => cardListed(c.card, values, version));
  const columns = dealColumns(cards);

  const choose = async ({ id, row }: Open, option: DropdownOption) => {
    const grey = choiceGrey(option, values, version, role);
    if (grey.greyed) {
      if (grey.message) toast('error', grey.message);
      return;
    }
    setChosen((c) => ({ ...c, [id]: option }));
    const name = `${metadata.pageTitle}: ${row.title || 'Dropdown Selection'}`;
    for (const { topic, payload } of choiceWrites(option, chosen[id], row)) {
      if (!(await mqtt.publishChange(topic, payload, name))) console.error('MQTT publish error:', topic);
    }
    toast('success', 'Selection saved!');
  };

  const current = (o: Open) => {
    const shown = rowValueText(o.row, values, chosen[o.id]?.text);
    return rowChoices(o.row).find((c) => c.text === shown);
  };
  const next = open ? current(open) : undefined;
  const nextShown =
    open &&
    next?.nav &&
    !choiceGrey(next, values, version, role).greyed &&
    (!isSwitch(open.row) || next.text === 'Enabled');

  return (
    <div className="dropdown-template">
      {columns.map((column, c) => (
        <div className="dropdown-column" key={c}>
          {column.map(({ card, id }) => (
            <section className="dropdown-card" key={id} aria-label={card.title}>
              <h3 className="font-16-semibold">{card.title}</h3>
              {card.items.map((row, r) => {
                const rowId = `${id}:${r}`;
                return (
                  <PressButton
                    key={rowId}
                    className="dropdown-row"
                    label={`${row.title}: ${rowValueText(row, values, chosen[rowId]?.text)}`}
                    disabled={rowDisabled(row, card, role)}
                    onPress={() => setOpen({ id: rowId, row })}
                  >
                    <span className="font-14-medium">{row.title}</span>
                    <span className="dropdown-value font-14-regular">
                      {rowValueText(row, values, chosen[rowId]?.text)} ▾
                    </span>
                  </PressButton>
                );
              })}
            </section>
          ))}
        </div>
      ))}
      {open &&
        createPortal(
          <div className="config-overlay" role="presentation">
            <div className="dropdown-chooser" role="dialog" aria-label={open.row.title}>
              <h3 className="font-16-semibold">{open.row.title}</h3>
              {rowChoices(open.row)
                .filter((o) => !choiceHidden(o, version))
                .map((option) => {
                  const grey = choiceGrey(option, values, version, role);
                  const selected = current(open)?.text === option.text;
                  return (
                    <PressButton
                      key={option.text}
                      className={`dropdown-choice${selected ? ' selected' : ''}`}
                      dimmed={grey.greyed}
                      label={option.text}
                      onPress={() => void choose(open, option)}
                    >
                      <span>{option.text}</span>
                      {option.payload && <span className="dropdown-payload">{option.payload}</span>}
                      {grey.greyed && grey.message && (
                        <span className="dropdown-grey-reason font-12-regular">{grey.message}</span>
                      )}
                    </PressButton>
                  );
                })}
              <div className="dropdown-chooser-buttons">
                <PressButton className="footer-button" onPress={() => setOpen(null)}>
                  Close
                </PressButton>
                {nextShown && next?.nav && (
                  <PressButton className="footer-button blue" navigation onPress={() => navigate(next.nav!)}>
                    Next
                  </PressButton>
                )}
              </div>
            </div>
          </div>,
          document.body,
        )}
    </div>
  );
}
