import { useEffect, useMemo, useRef, useState } from 'react';
import type { PageMetadata, RadioOption } from '../../lib/config/menu-data';
import { useConfigRole } from '../../lib/config/ConfigRoleProvider';
import { publishTopicPayloadArray } from '../../lib/config/publish-array';
import {
  autoDisableKeys,
  checkboxOn,
  chevronShown,
  isBooleanCheckbox,
  isTextBooleanCheckbox,
  listOptions,
  nextArrayList,
  offPayload,
  optionGrey,
  optionSelected,
  optionVersionMessage,
  pageColumns,
  pageCount,
  radioMatches,
  roleRestricted,
  type Grey,
  type Listed,
} from '../../lib/config/radio-rules';
import { useConfigSelection } from '../../lib/config/SelectionContext';
import { useMqttClient } from '../../lib/unit-client/MqttClientProvider';
import { useBackAction, useConfigNavigation, usePageTitle } from './config-context';
import { useConfigToast } from './ConfigToast';
import { EmptyPageNote } from './EmptyPageNote';
import { InfoNote } from './InfoNote';
import { Numpad } from './Numpad';
import { PressButton } from './PressButton';
import { Shield } from './Shield';
import { useRadioOptions } from './useRadioOptions';

// Pages of type "radio": options bound to unit topics, as radio buttons or checkboxes.
// Pressing one writes its payloads; the unit's values say which is selected, which are
// unavailable because of other configuration, and where a selected one leads next.

const OPEN_SHIELD_MS = 500;
const BACK_DEBOUNCE_MS = 500;
let lastBackAt = 0;

const optionLabel = (key: string, option: RadioOption) => option.text ?? option.label ?? key;

export function RadioTemplate({
  metadata,
  radioOptions,
}: {
  metadata: PageMetadata;
  radioOptions: Record<string, RadioOption>;
}) {
  const mqtt = useMqttClient();
  const toast = useConfigToast();
  const { role } = useConfigRole();
  const { version, goBack, breadcrumbs, navigate } = useConfigNavigation();
  const selection = useConfigSelection();
  const { options, values, title } = useRadioOptions(metadata, radioOptions);
  usePageTitle(title);
  const listed = useMemo(() => listOptions(options, version), [options, version]);
  const [page, setPage] = useState(0);
  const [padOpen, setPadOpen] = useState(false);
  const optionSet = listed.map(([key]) => key).join('|');
  useEffect(() => setPage(0), [optionSet]);
  const arrayPublish = metadata.arrayPublish === true;

  useBackAction(() => {
    const now = Date.now();
    if (now - lastBackAt < BACK_DEBOUNCE_MS) {
      console.info('Back navigation debounced - ignoring rapid click');
      return;
    }
    lastBackAt = now;
    goBack();
  });

  const greys = useMemo(() => {
    const out: Record<string, Grey> = {};
    for (const [key, option] of listed) {
      out[key] = optionGrey(key, option, { values, version, role, topicCheck: metadata.topicCheck });
    }
    return out;
  }, [listed, values, version, role, metadata.topicCheck]);
  const isGreyed = (key: string) => greys[key]?.greyed === true;
  const selected = (key: string, option: RadioOption) =>
    optionSelected(key, option, { values, arrayPublish, options, greyed: isGreyed });

  const pageTitle = title;
  const write = async (topic: string, payload: unknown, pointName: string) => {
    const ok = await mqtt.publishChange(topic, payload, pointName);
    if (!ok) console.error(`Failed to publish to topic "${topic}":`, payload);
    return ok;
  };

  // Checkboxes that become unavailable while on are switched off, once per greyed spell.
  const switchedOff = useRef(new Set<string>());
  useEffect(() => {
    if (!mqtt.connected) return;
    const states = listed
      .filter(([, o]) => o.isCheckbox && (o.publishTopics ?? []).length === 1)
      .map(([key, o]) => ({ key, greyed: isGreyed(key), on: checkboxOn(o, values, arrayPublish) }));
    for (const key of autoDisableKeys(states, switchedOff.current)) {
      const option = options[key];
      void write(option.publishTopics![0], offPayload(option), `${pageTitle}: Auto Disable`);
    }
    // Runs on every change of the values or the greying.
  });

  const publishList = async (list: unknown[] | undefined, label: string, direct: boolean) => {
    if (!list?.length) return;
    const publish = direct
      ? (t: string, p: unknown) => mqtt.publishDirect(t, p)
      : (t: string, p: unknown, l: string) => mqtt.publishChange(t, p, l);
    const result = await publishTopicPayloadArray(list, publish, label, values);
    if (direct) {
      if (result.success) console.info(`[dumpsterFire] Published override topics for: ${label}`);
      else console.error('[dumpsterFire] Failed to publish override topics:', result.error);
    } else if (result.success) {
      console.info(`[AAbOrtioN] Published cleanup topics for deselected option: ${label}`);
    } else {
      console.error('[AAbOrtioN] Failed to publish cleanup topics:', result.error);
    }
  };

  const pressCheckbox = async (key: string, option: RadioOption) => {
    const topics = option.publishTopics ?? [];
    const payloads = option.publishPayloads ?? [];
    const on = selected(key, option);
    const name = `${pageTitle}: ${option.text ?? option.label ?? 'Checkbox'}`;
    const cleanUp = () => publishList(option.AAbOrtioN, `${optionLabel(key, option)} - Deselect`, false);
    const override = () => publishList(option.dumpsterFire, `${optionLabel(key, option)} -> Override`, true);
    await (on ? cleanUp() : override());
    if (isBooleanCheckbox(option) || isTextBooleanCheckbox(option)) {
      const next = option.reverseBoolean ? on : !on;
      const payload = isBooleanCheckbox(option) ? next : String(next);
      for (const topic of topics) await write(topic, payload, name);
    } else if (arrayPublish && payloads.length === 1 && topics.length > 0) {
      const available = listed
        .filter(([k, o]) => !isGreyed(k) && (o.publishPayloads ?? []).length > 0)
        .map(([, o]) => String(o.publishPayloads![0]));
      const list = nextArrayList(values[topics[0]], String(payloads[0]), !on, [
        ...available,
        String(payloads[0]),
      ]);
      await write(topics[0], JSON.stringify(list), name);
    } else if (payloads.length === 1 && topics.length > 0) {
      await write(topics[0], payloads[0], name);
    }
    toast('success', 'Selection Success!');
  };

  const pressRadio = async (key: string, option: RadioOption) => {
    const topics = option.publishTopics ?? [];
    const payloads = option.publishPayloads ?? [];
    if (!option.isChild && selected(key, option)) return;
    const previous = listed.find(
      ([k, o]) =>
        k !== key &&
        !o.isCheckbox &&
        (option.isChild ? o.isChild && o.parent === option.parent : !o.isChild) &&
        selected(k, o),
    );
    if (previous?.[1].AAbOrtioN?.length) {
      await publishList(previous[1].AAbOrtioN, `${optionLabel(...previous)} - Deselect`, false);
    }
    await publishList(option.dumpsterFire, `${optionLabel(key, option)} -> Override`, true);
    const name = `${pageTitle}: ${option.text ?? option.label ?? 'Radio Option'}`;
    let wrote = false;
    for (const [i, topic] of topics.entries()) {
      const payload = String(payloads[i] ?? '');
      if (values[topic] !== undefined && String(values[topic]) === payload) continue;
      await write(topic, payload, name);
      wrote = true;
    }
    if (wrote || option.isChild) toast('success', 'Selection Success!');
  };

  const press = ([key, option]: Listed) => {
    const grey = greys[key];
    if (grey?.greyed) {
      const message =
        optionVersionMessage(option, version) ??
        (roleRestricted(option.role, role) ? null : (option.grayedOutError ?? null));
      if (message) toast('error', message);
      return;
    }
    if (!mqtt.connected) return;
    // The parent is checked before anything is written, so a refused press changes nothing.
    if (option.isChild && option.parent) {
      const parent = options[option.parent];
      if (!parent || !radioMatches(parent, values)) {
        toast('error', 'Please select the parent option first.');
        return;
      }
    }
    option.onSelect?.(selection, { key, payloads: option.publishPayloads ?? [] });
    void (option.isCheckbox ? pressCheckbox(key, option) : pressRadio(key, option));
  };

  const follow = ([key, option]: Listed) => {
    option.onSelect?.(selection, { key, payloads: option.publishPayloads ?? [] });
    if (option.nav) navigate(option.nav);
  };

  const pages = pageCount(listed);
  const [left, right] = pageColumns(listed, Math.min(page, pages - 1));
  const stackPages = breadcrumbs.map((e) => e.page);
  const column = (items: Listed[]) => (
    <div className="radio-column">
      {items.map((item) => (
        <RadioRow
          key={item[0]}
          item={item}
          greyed={isGreyed(item[0])}
          selected={selected(...item)}
          chevron={selected(...item) && chevronShown(item[1], values, stackPages)}
          onPress={() => press(item)}
          onFollow={() => follow(item)}
        />
      ))}
    </div>
  );
  const deprecatedListed = listed.some(([, o]) => o.isDeprecatedModel);
  const button = metadata.setpointButton?.has ? metadata.setpointButton : null;
  const shownValue = (topic?: string) => {
    const v = topic ? values[topic] : undefined;
    return v === undefined || v === null || v === '' ? '--' : String(v);
  };

  return (
    <div className="radio-template">
      <Shield trigger="open" ms={OPEN_SHIELD_MS} zIndex={3000} />
      {listed.length === 0 ? (
        <EmptyPageNote />
      ) : (
        <div className="radio-columns" role="group" aria-label={pageTitle}>
          {column(left)}
          {column(right)}
        </div>
      )}
      <footer className="radio-footer">
        {pages > 1 && (
          <nav className="radio-pages" aria-label="Pages">
            <PressButton label="Previous page" disabled={page === 0} onPress={() => setPage((p) => p - 1)}>
              ‹
            </PressButton>
            {Array.from({ length: pages }, (_, i) => (
              <PressButton
                key={i}
                className={i === page ? 'selected' : ''}
                label={`Page ${i + 1}`}
                onPress={() => setPage(i)}
              >
                {i + 1}
              </PressButton>
            ))}
            <PressButton label="Next page" disabled={page >= pages - 1} onPress={() => setPage((p) => p + 1)}>
              ›
            </PressButton>
          </nav>
        )}
        {metadata.infoText && <InfoNote text={metadata.infoText} />}
        {deprecatedListed && <p className="font-14-regular">* indicates a deprecated compressor model</p>}
        {metadata.tonnageTopic && <span>Tonnage: {shownValue(metadata.tonnageTopic)} T</span>}
        {metadata.voltageTopic && <span>Voltage: {shownValue(metadata.voltageTopic)} vac</span>}
        {button && (
          <PressButton className="footer-button blue" onPress={() => setPadOpen(true)}>
            {`${button.title} ${shownValue(button.topic)}`}
          </PressButton>
        )}
      </footer>
      {padOpen && button && (
        <Numpad
          setpointSmallTitle={button.title || 'Enter Value'}
          min={button.min ?? 0}
          max={button.max ?? 999}
          disableDecimal
          disableNegative
          onDone={(entered) => {
            void mqtt
              .publishChange(button.topic, entered, `${pageTitle}: ${button.title || 'Setpoint'}`)
              .then((ok) =>
                ok
                  ? toast('success', 'Setpoint value updated successfully')
                  : toast('error', 'Failed to update setpoint value'),
              );
          }}
          onRequestClose={() => setPadOpen(false)}
        />
      )}
    </div>
  );
}

function RadioRow({
  item: [key, option],
  greyed,
  selected,
  chevron,
  onPress,
  onFollow,
}: {
  item: Listed;
  greyed: boolean;
  selected: boolean;
  chevron: boolean;
  onPress: () => void;
  onFollow: () => void;
}) {
  const kind = option.isCheckbox ? 'checkbox' : 'radio';
  return (
    <div className={`radio-row${option.isChild ? ' child' : ''}${greyed ? ' greyed' : ''}`}>
      <PressButton
        className={`radio-option${selected ? ' selected' : ''}`}
        dimmed={greyed}
        onPress={onPress}
        label={`${option.text ?? key}${selected ? ' (selected)' : ''}`}
      >
        <span className={`radio-mark ${kind}${selected ? ' on' : ''}`} aria-hidden="true" />
        <span className="radio-texts">
          <span className="font-16-semibold">
            {option.text ?? key}
            {option.isDeprecatedModel && !option.text?.endsWith('*') ? ' *' : ''}
          </span>
          {option.secondaryText && (
            <span className="radio-secondary font-14-regular">{option.secondaryText}</span>
          )}
        </span>
      </PressButton>
      {chevron && (
        <PressButton
          className="radio-next"
          label={`Open ${option.text ?? key}`}
          navigation
          onPress={onFollow}
        >
          ›
        </PressButton>
      )}
    </div>
  );
}
