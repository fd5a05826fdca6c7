import { useMemo, useState } from 'react';
import { retainFor } from '../../lib/config/command-topics';
import type { PageMetadata, SetpointEntry, SetpointValidationRule } from '../../lib/config/menu-data';
import { useConfigRole } from '../../lib/config/ConfigRoleProvider';
import { publishTopicPayloadArray } from '../../lib/config/publish-array';
import {
  displayLimit,
  displayValue,
  shownText,
  unitLabel,
  writtenValue,
} from '../../lib/config/setpoint-values';
import { useMqttTopicPayloads } from '../../lib/config/useMqttTopicPayloads';
import { isVersionAtLeast, isVersionDeprecated } from '../../lib/config/version-checks';
import { useUserPreferences } from '../../lib/preferences/UserPreferencesProvider';
import { useMqttClient } from '../../lib/unit-client/MqttClientProvider';
import { useConfigNavigation } from './config-context';
import { useConfigToast } from './ConfigToast';
import { GeneralPopup } from './GeneralPopup';
import { Numpad } from './Numpad';
import { PressButton } from './PressButton';

// Pages of type "setpoint": the unit's numeric settings in a grid; the selected one is
// changed with minus and plus or typed on the numeric pad, and saved to the unit.

type Values = Record<string, unknown>;

const readTopics = (sp: SetpointEntry) =>
  [sp.topic1, sp.topic2, sp.readTopic].filter((t): t is string => !!t);
const rulesOf = (sp: SetpointEntry): SetpointValidationRule[] =>
  sp.validation ? (Array.isArray(sp.validation) ? sp.validation : [sp.validation]) : [];

function rawOf(sp: SetpointEntry, values: Values) {
  for (const topic of readTopics(sp)) if (values[topic] !== undefined) return values[topic];
  return undefined;
}

function greyReason(sp: SetpointEntry, version: string | null): string | null {
  if (sp.grayedOut) return sp.grayedOutError ?? 'Not available';
  if (sp.implemented && !isVersionAtLeast(version, sp.implemented).compatible) {
    return `Requires version ${sp.implemented}+, please update`;
  }
  if (sp.deprecated && isVersionDeprecated(version, sp.deprecated).isDeprecated) {
    return 'No longer available on this firmware version';
  }
  return null;
}

/** The first failing validation rule's message, or an empty text. */
function validationMessage(sp: SetpointEntry, value: number, values: Values, preference: 'F' | 'C'): string {
  for (const rule of rulesOf(sp)) {
    const other = displayValue({ ...sp, backendScaling: undefined }, values[rule.compareTo], preference);
    if (other === null) continue;
    const difference = (rule.difference ?? 0) * (sp.unit === '°F' && preference === 'C' ? 5 / 9 : 1);
    const v = Math.round(value * 1000) / 1000;
    const ok =
      rule.mustBe === 'greaterThan'
        ? v >= Math.round((other + difference) * 1000) / 1000
        : v <= Math.round((other - difference) * 1000) / 1000;
    if (!ok) return rule.errorMessage ?? 'Invalid value';
  }
  return '';
}

export function SetpointTemplate({
  metadata,
  setpoints,
}: {
  metadata: PageMetadata;
  setpoints: Record<string, SetpointEntry>;
}) {
  const mqtt = useMqttClient();
  const toast = useConfigToast();
  const { role } = useConfigRole();
  const { version } = useConfigNavigation();
  const preference = useUserPreferences().preferences.temperatureUnit;
  const list = useMemo(() => Object.entries(setpoints).filter(([, sp]) => !sp.pageBreak), [setpoints]);
  const topics = useMemo(
    () => list.flatMap(([, sp]) => [...readTopics(sp), ...rulesOf(sp).map((r) => r.compareTo)]),
    [list],
  );
  const values = useMqttTopicPayloads(topics);
  const editable = (sp: SetpointEntry) =>
    sp.role === undefined || sp.role === null || (role !== null && role <= sp.role);
  const [selectedKey, setSelectedKey] = useState(
    () => list.find(([, sp]) => !greyReason(sp, version) && editable(sp))?.[0] ?? list[0]?.[0],
  );
  const [pending, setPending] = useState<Record<string, number>>({});
  const [padOpen, setPadOpen] = useState(false);
  const [filterAsk, setFilterAsk] = useState(false);
  const selected = list.find(([key]) => key === selectedKey);

  const save = async (key: string, sp: SetpointEntry, shown: number) => {
    const min = displayLimit(sp, sp.min, preference);
    const max = displayLimit(sp, sp.max, preference);
    const unit = unitLabel(sp, preference);
    if (min !== undefined && shown < min) return toast('error', `Value cannot be below ${min}${unit}`);
    if (max !== undefined && shown > max) return toast('error', `Value cannot be above ${max}${unit}`);
    const invalid = validationMessage(sp, shown, values, preference);
    if (invalid) return toast('error', invalid);
    const text = writtenValue(sp, shown, preference);
    const pointName = `${metadata.pageTitle}: ${sp.setpointFullTitle ?? sp.setpointSmallTitle ?? 'Setpoint'}`;
    let ok = !!sp.topic1 && (await mqtt.publishChange(sp.topic1, text, pointName));
    if (ok && sp.topic2) ok = await mqtt.publishChange(sp.topic2, text, pointName);
    if (ok && sp.dumpsterFire?.length) {
      const items = sp.dumpsterFire.map((item) => ({ payload: text, ...(item as object) }));
      const label = `${sp.setpointFullTitle ?? sp.setpointSmallTitle ?? 'Setpoint'} -> Override`;
      const follow = await publishTopicPayloadArray(items, (t, p) => mqtt.publishDirect(t, p), label, values);
      ok = follow.success;
    }
    setPending((p) => {
      const next = { ...p };
      delete next[key];
      return next;
    });
    // Said only once the unit's broker has the value.
    toast(ok ? 'success' : 'error', ok ? 'Setpoint Change Success!' : 'Setpoint change failed.');
  };

  const filter = metadata.filterPage?.isFilter ? metadata.filterPage : null;
  const resetFilter = async () => {
    setFilterAsk(false);
    if (!filter) return;
    const ok = await mqtt.publish(
      filter.buttonTopic,
      'true',
      1,
      retainFor(filter.buttonTopic),
      `${metadata.pageTitle}: Filter Reset`,
    );
    toast(ok ? 'success' : 'error', ok ? 'Filter Reset Success!' : 'Filter reset failed.');
  };

  return (
    <div className="setpoint-template">
      <div className="setpoint-grid">
        {list.map(([key, sp]) => {
          const reason = greyReason(sp, version);
          const shown = displayValue(sp, rawOf(sp, values), preference);
          return (
            <PressButton
              key={key}
              className={`setpoint-item${key === selectedKey ? ' selected' : ''}${reason ? ' greyed' : ''}`}
              dimmed={!!reason}
              onPress={() => (reason ? toast('error', reason) : setSelectedKey(key))}
            >
              <span className="font-14-medium">{sp.setpointSmallTitle ?? sp.setpointFullTitle}</span>
              <span className="setpoint-item-value font-16-semibold">
                {shownText(shown)}
                {shown !== null && ` ${unitLabel(sp, preference)}`.trimEnd()}
              </span>
            </PressButton>
          );
        })}
      </div>
      {selected && (
        <SetpointAdjuster
          sp={selected[1]}
          shown={displayValue(selected[1], rawOf(selected[1], values), preference)}
          pending={pending[selected[0]]}
          locked={!!greyReason(selected[1], version) || !editable(selected[1])}
          readOnly={!editable(selected[1])}
          preference={preference}
          onPending={(v) => setPending((p) => ({ ...p, [selected[0]]: v }))}
          onOpenPad={() => setPadOpen(true)}
          onSave={(v) => void save(selected[0], selected[1], v)}
        />
      )}
      {padOpen && selected && (
        <Numpad
          setpointSmallTitle={selected[1].setpointSmallTitle ?? selected[1].setpointFullTitle}
          value={
            pending[selected[0]] ??
            displayValue(selected[1], rawOf(selected[1], values), preference) ??
            undefined
          }
          min={displayLimit(selected[1], selected[1].min, preference)}
          max={displayLimit(selected[1], selected[1].max, preference)}
          unit={unitLabel(selected[1], preference)}
          temperatureUnit={preference}
          disableDecimal={selected[1].payload1 === 'integer'}
          validate={(text) => padMessage(selected[1], text, values, preference)}
          onDone={(text) => {
            const sp = selected[1];
            const n = sp.payload1 === 'integer' ? Math.round(Number(text)) : Number(text);
            const current = displayValue(sp, rawOf(sp, values), preference);
            if (current !== null && Math.abs(n - current) <= 0.009)
              toast('info', 'No change to save: same value');
            else void save(selected[0], sp, n);
          }}
          onRequestClose={() => setPadOpen(false)}
        />
      )}
      {filter && (
        <footer className="setpoint-footer">
          <PressButton className="footer-button red" onPress={() => setFilterAsk(true)}>
            {filter.buttonLabel ?? 'Reset Filter'}
          </PressButton>
        </footer>
      )}
      <GeneralPopup
        show={filterAsk}
        title="Reset Filter?"
        body="Are you sure you want to reset your filter? This action cannot be undone."
        mainButtonText="Yes"
        mainButtonType="red"
        onMainButtonClick={() => void resetFilter()}
        secondaryButtonText="No"
        onSecondaryButtonClick={() => setFilterAsk(false)}
      />
      {metadata.infoText && <p className="config-info-text font-14-regular">ⓘ {metadata.infoText}</p>}
    </div>
  );
}

function padMessage(sp: SetpointEntry, text: string, values: Values, preference: 'F' | 'C'): string {
  if (['', '-', '.', '-.'].includes(text)) return '';
  const n = Number(text);
  if (!Number.isFinite(n)) return 'Invalid number';
  const unit = unitLabel(sp, preference);
  const min = displayLimit(sp, sp.min, preference);
  const max = displayLimit(sp, sp.max, preference);
  if (min !== undefined && n < min) return `Input must be greater than or equal to ${min}${unit}`;
  if (max !== undefined && n > max) return `Input must be less than or equal to ${max}${unit}`;
  return validationMessage(sp, n, values, preference);
}

function SetpointAdjuster({
  sp,
  shown,
  pending,
  locked,
  readOnly,
  preference,
  onPending,
  onOpenPad,
  onSave,
}: {
  sp: SetpointEntry;
  shown: number | null;
  pending: number | undefined;
  locked: boolean;
  readOnly: boolean;
  preference: 'F' | 'C';
  onPending: (v: number) => void;
  onOpenPad: () => void;
  onSave: (v: number) => void;
}) {
  const step =
    typeof sp.increment === 'number' && sp.increment > 0 ? sp.increment : sp.payload1 === 'float' ? 0.1 : 1;
  const min = displayLimit(sp, sp.min, preference) ?? -Infinity;
  const max = displayLimit(sp, sp.max, preference) ?? Infinity;
  const current = pending ?? shown;
  const bump = (sign: number) => {
    const from = current ?? 0;
    onPending(Math.min(max, Math.max(min, Math.round((from + sign * step) * 100) / 100)));
  };
  const changed = pending !== undefined && (shown === null || Math.abs(pending - shown) > 0.009);
  return (
    <section className="setpoint-adjuster" aria-label={sp.setpointFullTitle ?? sp.setpointSmallTitle}>
      <div className="setpoint-adjust-row">
        <PressButton className="adjust-button" label="Decrease" disabled={locked} onPress={() => bump(-1)}>
          −
        </PressButton>
        <PressButton
          className="adjust-value font-20-semibold"
          label="Enter value"
          disabled={locked}
          onPress={onOpenPad}
        >
          {shownText(current ?? null)}{' '}
          {current !== undefined && current !== null ? unitLabel(sp, preference) : ''}
        </PressButton>
        <PressButton className="adjust-button" label="Increase" disabled={locked} onPress={() => bump(1)}>
          +
        </PressButton>
      </div>
      <p className="font-16-semibold">{sp.setpointFullTitle ?? sp.setpointSmallTitle}</p>
      <p className="setpoint-hint font-14-regular">
        {readOnly
          ? 'Read-only: insufficient permissions to edit this setpoint.'
          : 'Click and hold for rapid adjustment, Click center value to use numpad.'}
      </p>
      <PressButton
        className="footer-button blue"
        disabled={locked || !changed}
        onPress={() => pending !== undefined && onSave(pending)}
      >
        Save
      </PressButton>
    </section>
  );
}
