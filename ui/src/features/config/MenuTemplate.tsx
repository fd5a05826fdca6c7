import { useEffect, useMemo, useRef, useState } from 'react';
import { retainFor } from '../../lib/config/command-topics';
import { MENU_GENERATORS, selectionTitle, vfdPortTopic } from '../../lib/config/menu-generators';
import type { MenuEntry, PageMetadata } from '../../lib/config/menu-data';
import {
  circuitOfTitle,
  entryGreyed,
  entrySubtitle,
  isEntryVisible,
  subtitleSize,
} from '../../lib/config/menu-rules';
import { useConfigRole } from '../../lib/config/ConfigRoleProvider';
import { useConfigSelection } from '../../lib/config/SelectionContext';
import { useMqttTopicPayloads } from '../../lib/config/useMqttTopicPayloads';
import { isVersionAtLeast } from '../../lib/config/version-checks';
import { useMqttClient } from '../../lib/unit-client/MqttClientProvider';
import { useConfigNavigation, usePageTitle } from './config-context';
import { useConfigToast } from './ConfigToast';
import { EmptyPageNote } from './EmptyPageNote';
import { ExternalRelaySignalPopup } from './ExternalRelaySignalPopup';
import { GeneralPopup } from './GeneralPopup';
import { MainMenuFooter } from './MainMenuFooter';
import { PressButton } from './PressButton';

// Pages of type "menu": a grid of buttons leading to other pages, each showing the
// current setting of its branch, greyed where the unit's configuration makes the branch
// meaningless; the main menu adds the footer that applies the configuration.

const PRESS_DEBOUNCE_MS = 300;
const SAME_DESTINATION_MS = 600;
const RELAY_PROMPT_MS = 300;
const HAS_RIB = 'cfg/i/gc/hasRIB';

type Entries = [string, MenuEntry][];

function useGeneratedEntries(metadata: PageMetadata) {
  const call = metadata.parse?.[0];
  const generator = call ? MENU_GENERATORS[call.fn] : undefined;
  const args = useMemo(() => call?.args ?? {}, [call]);
  const topics = useMemo(() => generator?.topics(args) ?? [], [generator, args]);
  const values = useMqttTopicPayloads(topics);
  const entries = useMemo(() => generator?.entries(args, values) ?? {}, [generator, args, values]);
  return { entries, call, values };
}

function useTitle(metadata: PageMetadata, selectedCompressor: number, values: Record<string, unknown>) {
  const call = metadata.parse?.[0];
  let title = metadata.pageTitle.replace('#', String(selectedCompressor));
  if (call?.fn === 'useVfdPort' && typeof call.args?.intialTitle === 'string') {
    const selection = values[vfdPortTopic(call.args)];
    title = call.args.intialTitle.replace(
      '%',
      selectionTitle(selection === undefined ? '' : String(selection)),
    );
  }
  return title;
}

export function MenuTemplate({
  pageMetadata,
  menuOptions,
  onNavigate,
}: {
  pageMetadata: PageMetadata;
  menuOptions: Record<string, MenuEntry>;
  onNavigate: (destination: string) => void;
}) {
  const { role } = useConfigRole();
  const { version } = useConfigNavigation();
  const selection = useConfigSelection();
  const toast = useConfigToast();
  const mqtt = useMqttClient();
  const generated = useGeneratedEntries(pageMetadata);
  const title = useTitle(pageMetadata, selection.selectedCompressor, generated.values);
  usePageTitle(title);
  const entries: Entries = useMemo(
    () =>
      Object.entries({ ...menuOptions, ...generated.entries }).filter(([, e]) =>
        isEntryVisible(e, role, version),
      ),
    [menuOptions, generated.entries, role, version],
  );
  const boards = pageMetadata.pageTitle === 'Boards';
  const topics = useMemo(() => {
    const list = entries.flatMap(([, e]) => [...(e.subtitleTopics ?? []), ...(e.validationTopics ?? [])]);
    if (boards) list.push(HAS_RIB);
    return [...new Set(list)].sort();
  }, [entries, boards]);
  const values = useMqttTopicPayloads(topics);
  const timerTopics = useMemo(
    () => entries.flatMap(([, e]) => (e.serviceTimer ? [e.serviceTimer.startTimeTopic] : [])),
    [entries],
  );
  const timerValues = useMqttTopicPayloads(timerTopics);
  const [action, setAction] = useState<[string, MenuEntry] | null>(null);
  const [service, setService] = useState<MenuEntry | null>(null);
  const [faded, setFaded] = useState(false);
  const last = useRef({ at: Date.now(), destination: '' });

  useEffect(() => {
    const fade = setTimeout(() => setFaded(true), 10);
    return () => clearTimeout(fade);
  }, []);

  const relay = useRelayPrompt(boards, version, values[HAS_RIB] !== undefined);

  const go = (destination: string | undefined) => {
    if (!destination) return;
    const now = Date.now();
    const since = now - last.current.at;
    if (
      since < PRESS_DEBOUNCE_MS ||
      (destination === last.current.destination && since < SAME_DESTINATION_MS)
    )
      return;
    if (!destination.includes(':')) {
      console.warn('Invalid destination format:', destination);
      return;
    }
    last.current = { at: now, destination };
    onNavigate(destination);
  };

  const press = (key: string, entry: MenuEntry) => {
    const letter = circuitOfTitle(entry.title ?? '');
    if (letter) selection.setSelectedCircuit(letter);
    const greyed = entryGreyed(entry, values, version);
    if (greyed.greyed) {
      if (greyed.reason) toast('error', greyed.reason);
      return;
    }
    if (entry.popUpButton) {
      setAction([key, entry]);
      return;
    }
    if (entry.serviceTimer && timerValues[entry.serviceTimer.startTimeTopic] === undefined) {
      setService(entry);
      return;
    }
    entry.onSelect?.({
      setSelectedCircuit: selection.setSelectedCircuit,
      setSelectedCompressor: selection.setSelectedCompressor,
    });
    go(entry.nav);
  };

  const runAction = async ([, entry]: [string, MenuEntry]) => {
    setAction(null);
    const pointName = `${pageMetadata.pageTitle}: ${entry.title ?? entry.label ?? 'Menu Action'}`;
    const topics = entry.popupPublishTopic;
    const payloads = entry.popupPublishPayload;
    let ok = true;
    if (Array.isArray(topics) && Array.isArray(payloads)) {
      const writes = topics.map((topic, i) => {
        if (i === 0 || !entry.skipAuditForRest) {
          return mqtt.publish(topic, payloads[i], 1, retainFor(topic), pointName);
        }
        return mqtt.publishDirect(topic, payloads[i], 1, retainFor(topic));
      });
      ok = (await Promise.all(writes)).every(Boolean);
    } else if (typeof topics === 'string' && typeof payloads === 'string') {
      ok = await mqtt.publish(topics, payloads, 1, retainFor(topics), pointName);
    }
    // Said only once the writes reached the unit's broker.
    if (ok) toast('success', entry.popupSuccessMessage ?? 'Command sent successfully');
    else toast('error', 'Failed to send the command.');
  };

  return (
    <div className={`menu-template${faded ? ' shown' : ''}`}>
      {entries.length === 0 ? (
        <EmptyPageNote />
      ) : (
        <div className="menu-grid">
          {entries.map(([key, entry]) => {
            const greyed = entryGreyed(entry, values, version).greyed;
            const timer = entry.serviceTimer;
            const running = !!timer && timerValues[timer.startTimeTopic] !== undefined;
            const subtitle = running
              ? 'In Progress'
              : entrySubtitle(key, entry, values, pageMetadata.pageTitle);
            return (
              <PressButton
                key={key}
                className={`menu-entry${greyed ? ' greyed' : ''}`}
                dimmed={greyed}
                navigation={!entry.popUpButton}
                onPress={() => press(key, entry)}
              >
                <span className="menu-entry-title font-16-semibold">{entry.title}</span>
                {subtitle && (
                  <span className={`menu-entry-subtitle ${running ? 'in-progress' : subtitleSize(subtitle)}`}>
                    {subtitle}
                  </span>
                )}
              </PressButton>
            );
          })}
        </div>
      )}
      {pageMetadata.mainMenu === true && <MainMenuFooter pageTitle={title} />}
      {action && (
        <GeneralPopup
          show
          title={action[1].popupTitle ?? 'Confirmation'}
          body={action[1].popupText ?? 'Are you sure you want to perform this action?'}
          mainButtonText="Yes"
          mainButtonType={action[1].popupButtonType ?? 'blue'}
          onMainButtonClick={() => void runAction(action)}
          secondaryButtonText="Cancel"
          onSecondaryButtonClick={() => setAction(null)}
        />
      )}
      {service?.serviceTimer && (
        <GeneralPopup
          show
          title="Caution"
          mainButtonType="red"
          body={{
            message: `Are you sure you want to start ${service.serviceTimer.mode ?? 'this service'} mode for Circuit ${service.serviceTimer.circuitLetter ?? ''}?`,
            showTime: true,
          }}
          variant="startTime"
          timeValue={new Date().toISOString()}
          mainButtonText="Yes"
          mainButtonTopicPayload={service.serviceTimer}
          onMainButtonClick={() => {
            const next = service.serviceTimer?.loadNav;
            setService(null);
            if (next) go(next);
          }}
          secondaryButtonText="No"
          onSecondaryButtonClick={() => setService(null)}
        />
      )}
      {relay.show && <ExternalRelaySignalPopup onClose={relay.close} />}
    </div>
  );
}

/** The relay prompt of the Boards page: for units from 1.1.1 on that have not answered it. */
function useRelayPrompt(boards: boolean, version: string | null, answered: boolean) {
  const [show, setShow] = useState(false);
  const known = useRef(answered);
  known.current = answered;
  const eligible = boards && isVersionAtLeast(version, '1.1.1').compatible;
  useEffect(() => {
    if (!eligible) return;
    const timer = setTimeout(() => {
      if (!known.current) setShow(true);
    }, RELAY_PROMPT_MS);
    return () => clearTimeout(timer);
  }, [eligible]);
  return { show, close: () => setShow(false) };
}
