import { useEffect, useMemo, useRef, useState } from 'react';
import { retainFor } from '../../lib/config/command-topics';
import type { PageMetadata, SetpointEntry } from '../../lib/config/menu-data';
import { selectionTitle } from '../../lib/config/menu-generators';
import { useConfigRole } from '../../lib/config/ConfigRoleProvider';
import { publishTopicPayloadArray } from '../../lib/config/publish-array';
import {
  EchoFilter,
  editable,
  firstValue,
  greyReason,
  greyToast,
  initialSelection,
  pagePlaces,
  placesPageCount,
  rulesOf,
  setpointPlaces,
  stepped,
  sumLimitMessage,
  validationMessage,
  type Listed,
} from '../../lib/config/setpoint-rules';
import {
  displayLimit,
  displayValue,
  shownText,
  unitLabel,
  writtenValue,
} from '../../lib/config/setpoint-values';
import { useMqttTopicPayloads } from '../../lib/config/useMqttTopicPayloads';
import { useUserPreferences } from '../../lib/preferences/UserPreferencesProvider';
import { useMqttClient } from '../../lib/unit-client/MqttClientProvider';
import { useConfigNavigation, usePageTitle } from './config-context';
import { useConfigToast } from './ConfigToast';
import { GeneralPopup } from './GeneralPopup';
import { EmptyPageNote } from './EmptyPageNote';
import { InfoNote } from './InfoNote';
import { Numpad } from './Numpad';
import { PressButton } from './PressButton';
import { SetpointAdjuster } from './SetpointAdjuster';
import { SetpointInfoPanel } from './SetpointInfoPanel';
import { Shield } from './Shield';
import { useAcceptedValues } from './useAcceptedValues';

// Pages of type "setpoint": the unit's numeric settings, six to a page; the selected one
// is changed with minus and plus or typed on the numeric pad, and saved to the unit.

type Values = Record<string, unknown>;
const PAGE_CHANGE_LOCK_MS = 400;
const OPEN_SHIELD_MS = 500;

const readTopics = (sp: SetpointEntry) =>
  [sp.topic1, sp.topic2, sp.readTopic].filter((t): t is string => !!t);
const fullTitle = (sp: SetpointEntry) => sp.setpointFullTitle ?? sp.setpointSmallTitle ?? 'Setpoint';
const changedFrom = (sp: SetpointEntry, value: number, shown: number | null) =>
  shown === null || (sp.payload1 === 'float' ? Math.abs(value - shown) > 0.009 : value !== shown);

function usePortTitle(metadata: PageMetadata) {
  const call = metadata.parse?.[0];
  const args = call?.fn === 'useVfdPort' ? (call.args ?? {}) : null;
  const type =
    typeof args?.boardType === 'string'
      ? args.boardType
      : args?.context === 'cooling'
        ? 'cooling'
        : 'airHandler';
  const topic = args
    ? `cfg/i/gc/boards/${type}/${String(args.boardNum ?? 1)}/${String(args.mod ?? 'VFD')}/${String(args.port ?? 1)}/selection`
    : '';
  const values = useMqttTopicPayloads(useMemo(() => (topic ? [topic] : []), [topic]));
  const initial = args?.intialTitle;
  const title =
    typeof initial === 'string'
      ? initial.replace('%', selectionTitle(values[topic] === undefined ? '' : String(values[topic])))
      : metadata.pageTitle;
  usePageTitle(title);
  return title;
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
  const pageTitle = usePortTitle(metadata);
  const all = useMemo(() => Object.values(setpoints).filter((sp) => !sp.pageBreak), [setpoints]);
  const valueTopics = useMemo(
    () => all.flatMap((sp) => [...readTopics(sp), ...rulesOf(sp).map((r) => r.compareTo)]),
    [all],
  );
  const conditionTopics = useMemo(
    () => all.flatMap((sp) => [...(sp.validationTopics ?? []), ...(sp.sumLimit?.topics ?? [])]),
    [all],
  );
  const filter = useMemo(() => new EchoFilter(), []);
  const unitValues = useMqttTopicPayloads(valueTopics);
  const { accepted, set: setAccepted } = useAcceptedValues(unitValues, filter);
  const conditions = useMqttTopicPayloads(conditionTopics);
  const values: Values = useMemo(() => ({ ...conditions, ...accepted }), [conditions, accepted]);

  const places = useMemo(() => setpointPlaces(setpoints, values), [setpoints, values]);
  const listed = useMemo(() => places.filter((p): p is Listed => p !== null), [places]);
  const listKey = listed.map(([key]) => key).join('|');
  const [page, setPage] = useState(0);
  const pageLock = useRef(0);
  const [selectedKey, setSelectedKey] = useState(() => initialSelection(listed, version, role));
  const [pending, setPending] = useState<Record<string, number>>({});
  const pendingRef = useRef(pending);
  pendingRef.current = pending;
  const [padOpen, setPadOpen] = useState(false);
  const [infoOpen, setInfoOpen] = useState(false);
  const [filterAsk, setFilterAsk] = useState(false);

  // Everything per setpoint starts again when the list, the version or the role changes.
  useEffect(() => {
    setPending({});
    setSelectedKey((key) =>
      listed.some(([k]) => k === key) ? key : initialSelection(listed, version, role),
    );
    // `listed` changes with every value; its keys are what matters.
  }, [listKey, version, role]); // eslint-disable-line react-hooks/exhaustive-deps
  useEffect(() => filter.clear(), [listKey, filter]);

  const pages = placesPageCount(places);
  const shownPage = Math.min(page, pages - 1);
  const selected = listed.find(([key]) => key === selectedKey);
  const shownOf = (sp: SetpointEntry) => displayValue(sp, firstValue(sp, values), preference);
  const limits = (sp: SetpointEntry) => ({
    min: displayLimit(sp, sp.min, preference),
    max: displayLimit(sp, sp.max, preference),
  });

  const goToPage = (next: number) => {
    const now = Date.now();
    if (next === shownPage || next < 0 || next >= pages || now - pageLock.current < PAGE_CHANGE_LOCK_MS)
      return;
    pageLock.current = now;
    setPage(next);
    const onPage = pagePlaces(places, next).filter((p): p is Listed => p !== null);
    const first = onPage.find(([, sp]) => !greyReason(sp, version)) ?? onPage[0];
    if (first) setSelectedKey(first[0]);
  };

  /** Writes a shown value; `suffix` marks a default. */
  const write = async (key: string, sp: SetpointEntry, shown: number, suffix = '') => {
    const text = writtenValue(sp, shown, preference);
    const pointName = `${pageTitle}: ${fullTitle(sp)}${suffix}`;
    for (const topic of [sp.topic1, sp.topic2]) {
      if (!topic) continue;
      filter.wrote(topic, Number(text));
      setAccepted(topic, text);
    }
    setPending((p) => {
      const next = { ...p };
      delete next[key];
      return next;
    });
    let ok = !!sp.topic1 && (await mqtt.publishChange(sp.topic1, text, pointName));
    if (ok && sp.topic2) ok = await mqtt.publishChange(sp.topic2, text, pointName);
    if (ok && sp.dumpsterFire?.length) {
      const items = sp.dumpsterFire.map((item) => ({ payload: text, ...(item as object) }));
      const follow = await publishTopicPayloadArray(
        items,
        (t, p) => mqtt.publishDirect(t, p),
        `${fullTitle(sp)} -> Override`,
        values,
      );
      ok = follow.success;
    }
    return ok;
  };

  const save = async (key: string, sp: SetpointEntry, shown: number) => {
    const { min, max } = limits(sp);
    const unit = unitLabel(sp, preference);
    if (min !== undefined && shown < min) return toast('error', `Value cannot be below ${min}${unit}`);
    if (max !== undefined && shown > max) return toast('error', `Value cannot be above ${max}${unit}`);
    const sum = sumLimitMessage(sp, shown, values, preference);
    if (sum) return toast('error', sum);
    const invalid = validationMessage(sp, shown, setpoints, values, preference);
    if (invalid) return toast('error', invalid);
    // Said only once the unit's broker has the value.
    const ok = await write(key, sp, shown);
    toast(ok ? 'success' : 'error', ok ? 'Setpoint Change Success!' : 'Setpoint change failed.');
  };

  const step = (key: string, sp: SetpointEntry, sign: 1 | -1) => {
    const from = pendingRef.current[key] ?? shownOf(sp);
    const next = stepped(sp, from, sign, limits(sp), preference);
    const sum = sumLimitMessage(sp, next, values, preference);
    if (sum) {
      toast('error', sum);
      return;
    }
    pendingRef.current = { ...pendingRef.current, [key]: next };
    setPending(pendingRef.current);
  };

  const setDefault = async (key: string, sp: SetpointEntry) => {
    setInfoOpen(false);
    try {
      const { min, max } = limits(sp);
      const unit = unitLabel(sp, preference);
      const raw = defaultShown(sp, preference);
      if (raw === null) return toast('error', 'Invalid default value');
      const value = sp.payload1 === 'integer' ? Math.round(raw) : raw;
      if ((min !== undefined && value < min) || (max !== undefined && value > max)) {
        return toast('error', `Default value must be between ${min}${unit} and ${max}${unit}`);
      }
      const invalid = validationMessage(sp, value, setpoints, values, preference, 'Invalid setpoint value');
      if (invalid) return toast('error', invalid);
      if (!changedFrom(sp, value, shownOf(sp))) return toast('info', 'Already at default value');
      const ok = await write(key, sp, value, ' (Default)');
      toast(ok ? 'success' : 'error', ok ? 'Default value set successfully!' : 'Failed to set default value');
    } catch (error) {
      console.error('Failed to set default value', error);
      toast('error', 'Failed to set default value');
    }
  };

  const filterPage = metadata.filterPage?.isFilter ? metadata.filterPage : null;
  const resetFilter = async () => {
    setFilterAsk(false);
    if (!filterPage) return;
    const ok = await mqtt.publish(
      filterPage.buttonTopic,
      'true',
      1,
      retainFor(filterPage.buttonTopic),
      `${pageTitle}: Filter Reset`,
    );
    toast(ok ? 'success' : 'error', ok ? 'Filter Reset Success!' : 'Filter reset failed.');
  };

  const locked = (sp: SetpointEntry) => !!greyReason(sp, version) || !editable(sp, role);
  const hasDefault = (sp: SetpointEntry) =>
    sp.default !== undefined &&
    sp.default !== null &&
    String(sp.default).trim() !== '' &&
    sp.default !== 'null';

  return (
    <div className="setpoint-template">
      <Shield trigger="open" ms={OPEN_SHIELD_MS} zIndex={3000} />
      {listed.length === 0 ? (
        <EmptyPageNote />
      ) : (
        <div className="setpoint-grid">
          {pagePlaces(places, shownPage).map((place, i) => {
            if (!place) return <div key={`empty${i}`} className="setpoint-item empty" aria-hidden="true" />;
            const [key, sp] = place;
            const reason = greyReason(sp, version);
            const shown = shownOf(sp);
            return (
              <PressButton
                key={key}
                className={`setpoint-item${key === selectedKey ? ' selected' : ''}${reason ? ' greyed' : ''}`}
                dimmed={!!reason}
                onPress={() => (reason ? toast('error', greyToast(sp, version)) : setSelectedKey(key))}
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
      )}
      {selected && (
        <SetpointAdjuster
          sp={selected[1]}
          current={pending[selected[0]] ?? shownOf(selected[1])}
          canSave={
            pending[selected[0]] !== undefined &&
            changedFrom(selected[1], pending[selected[0]], shownOf(selected[1]))
          }
          locked={locked(selected[1])}
          readOnly={!editable(selected[1], role)}
          preference={preference}
          onStep={(sign) => step(selected[0], selected[1], sign)}
          onOpenPad={() => setPadOpen(true)}
          onSave={() => {
            const value = pending[selected[0]];
            if (value !== undefined) void save(selected[0], selected[1], value);
          }}
          onInfo={() => setInfoOpen(true)}
        />
      )}
      {padOpen && selected && (
        <Numpad
          setpointSmallTitle={selected[1].setpointSmallTitle ?? selected[1].setpointFullTitle}
          value={pending[selected[0]] ?? shownOf(selected[1]) ?? undefined}
          {...limits(selected[1])}
          unit={unitLabel(selected[1], preference)}
          temperatureUnit={preference}
          disableDecimal={selected[1].payload1 === 'integer'}
          validate={(text) => padMessage(selected[1], text, setpoints, values, preference)}
          onDone={(text) => {
            const sp = selected[1];
            const n = sp.payload1 === 'integer' ? Math.round(Number(text)) : Number(text);
            const sum = sumLimitMessage(sp, n, values, preference);
            if (sum) toast('error', sum);
            else if (!changedFrom(sp, n, shownOf(sp))) toast('info', 'No change to save: same value');
            else {
              void write(selected[0], sp, n).then((ok) =>
                toast(ok ? 'success' : 'error', ok ? 'Setpoint Change Success!' : 'Setpoint change failed.'),
              );
            }
          }}
          onRequestClose={() => setPadOpen(false)}
        />
      )}
      {infoOpen && selected && (
        <SetpointInfoPanel
          sp={selected[1]}
          {...limits(selected[1])}
          hasDefault={hasDefault(selected[1])}
          defaultValue={defaultShown(selected[1], preference)}
          unit={unitLabel(selected[1], preference)}
          locked={locked(selected[1])}
          onDefault={() => void setDefault(selected[0], selected[1])}
          onClose={() => setInfoOpen(false)}
        />
      )}
      {(metadata.infoText || filterPage || pages > 1) && (
        <footer className="setpoint-footer">
          {metadata.infoText && <InfoNote text={metadata.infoText} />}
          {filterPage ? (
            <PressButton className="footer-button red" onPress={() => setFilterAsk(true)}>
              {filterPage.buttonLabel ?? 'Reset Filter'}
            </PressButton>
          ) : (
            pages > 1 && (
              <nav className="setpoint-pages" aria-label="Pages">
                <PressButton
                  label="Previous page"
                  disabled={shownPage === 0}
                  onPress={() => goToPage(shownPage - 1)}
                >
                  ‹
                </PressButton>
                {Array.from({ length: pages }, (_, i) => (
                  <PressButton
                    key={i}
                    className={i === shownPage ? 'selected' : ''}
                    label={`Page ${i + 1}`}
                    onPress={() => goToPage(i)}
                  >
                    {i + 1}
                  </PressButton>
                ))}
                <PressButton
                  label="Next page"
                  disabled={shownPage >= pages - 1}
                  onPress={() => goToPage(shownPage + 1)}
                >
                  ›
                </PressButton>
              </nav>
            )
          )}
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
    </div>
  );
}

/** The default in the shown unit, converted like the limits; null when it is no number. */
function defaultShown(sp: SetpointEntry, preference: 'F' | 'C'): number | null {
  const n = typeof sp.default === 'number' ? sp.default : Number(String(sp.default ?? '').trim() || NaN);
  return Number.isFinite(n) ? (displayLimit(sp, n, preference) ?? null) : null;
}

function padMessage(
  sp: SetpointEntry,
  text: string,
  page: Record<string, SetpointEntry>,
  values: Values,
  preference: 'F' | 'C',
): string {
  if (['', '-', '.', '-.'].includes(text)) return '';
  const n = Number(text);
  if (!Number.isFinite(n)) return 'Invalid number';
  const unit = unitLabel(sp, preference);
  const min = displayLimit(sp, sp.min, preference);
  const max = displayLimit(sp, sp.max, preference);
  if (min !== undefined && n < min) return `Input must be greater than or equal to ${min}${unit}`;
  if (max !== undefined && n > max) return `Input must be less than or equal to ${max}${unit}`;
  return sumLimitMessage(sp, n, values, preference) || validationMessage(sp, n, page, values, preference);
}
