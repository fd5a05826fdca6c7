import { memo, useMemo, useRef, useState, type ReactNode, type Ref } from 'react';
import { Icon, type IconName } from '../../components/icons/Icon';
import {
  activeStages,
  appType,
  COOLING_SETPOINT_TOPIC,
  hasNonPreheatHeat,
  HEATING_SETPOINT_TOPIC,
  modeIcon,
  numberDisplay,
  occupancy,
  pointTopic,
  setpointView,
  truthy,
  type Values,
} from '../../lib/monitoring/top-card';
import { isSadpResetActive } from '../../lib/catalogue';
import { LiveText, useLiveAttribute, type LiveFormat } from '../../lib/live/LiveText';
import type { TopicValueSource } from '../../lib/live/topic-values';
import { useTopicSelection } from '../../lib/live/useTopicValues';
import { ALWAYS_TOPICS } from './topic-plan';
import './top-card.css';

// The summary strip at the top of a unit's monitoring page: status tiles, then the key
// supply, control, refrigeration and heating values. The card renders its shape (which
// tiles are on, the application type, which setpoints show); the values themselves, and
// the tooltips that quote them, follow their topics as live texts, so a batch of new
// values rewrites those texts and renders nothing.

function Hovered({ note, children }: { note: string | null; children: ReactNode }) {
  const [shown, setShown] = useState(false);
  return (
    <span className="top-card-hover" onMouseEnter={() => setShown(true)} onMouseLeave={() => setShown(false)}>
      {children}
      {shown && note && <span className="top-card-note">{note}</span>}
    </span>
  );
}

// Tiles and rows are drawn again only when what they show changes, not on every batch.
const Tile = memo(function Tile({
  text,
  active,
  icon,
  tooltip,
  children,
}: {
  text?: string;
  active: boolean;
  icon?: IconName | null;
  tooltip?: string;
  children?: ReactNode;
}) {
  return (
    <div className={`top-card-tile${active ? ' active' : ''}`} title={tooltip}>
      {icon && <Icon name={icon} width={18} height={18} />}
      {text && <span>{text}</span>}
      {children}
    </div>
  );
});

const Row = memo(function Row({
  caption,
  value,
  tooltip,
  element,
}: {
  caption: string;
  value: ReactNode;
  tooltip?: string;
  element?: Ref<HTMLDivElement>;
}) {
  return (
    <div className="top-card-row" title={tooltip} ref={element}>
      <span className="top-card-caption">{caption}</span>
      <span className="top-card-value">{value}</span>
    </div>
  );
});

interface LiveTitle {
  keys: readonly (string | undefined)[];
  format: LiveFormat;
}

/** A row whose tooltip quotes its values: the tooltip is written as they change. */
function LiveTitledRow({
  caption,
  value,
  source,
  title,
}: {
  caption: string;
  value: ReactNode;
  source: TopicValueSource;
  title: LiveTitle;
}) {
  const element = useRef<HTMLDivElement>(null);
  useLiveAttribute(element, 'title', source, title.keys, title.format);
  return <Row caption={caption} value={value} element={element} />;
}

const withUnit = (text: string, unit: string) => (text === '--' ? text : `${text}${unit}`);
const tileActive = (text: string) => !['Off', 'off', '--'].includes(text);

function economizerValue(text: string | undefined) {
  if (text === undefined) return '--';
  try {
    const parsed = JSON.parse(text) as { value?: unknown };
    if (parsed && typeof parsed === 'object' && 'value' in parsed) return numberDisplay(String(parsed.value));
  } catch {
    // A plain value.
  }
  return numberDisplay(text);
}

const topicOf = (id: string) => pointTopic(id, 'topCard');
const T = {
  occupancyText: topicOf('occupied_status_string'),
  occupied: topicOf('occupied_status'),
  fan: topicOf('fan_switch'),
  mode: topicOf('unit_mode'),
  cabinet: topicOf('a2l_cabinet_leak'),
  airstream: topicOf('a2l_airstream_leak'),
  wheel: topicOf('heat_wheel_rotating'),
  mainSequence: topicOf('main_sequence'),
  useReturn: topicOf('use_return_over_space_temp'),
  spaceMode: topicOf('space_control_mode'),
  unoccControl: topicOf('unocc_temp_control_enable'),
  heatSources: pointTopic('heat_suite_heat_sources'),
  supply: topicOf('supply_air_temp'),
  supplySp: topicOf('supply_air_temp_SP'),
  dewpoint: topicOf('sa_dewpoint'),
  dewpointSp: topicOf('supply_air_dewpoint_sp'),
  dewpointResetSp: topicOf('supply_air_dewpoint_reset_sp'),
  returnAir: topicOf('return_air_temp'),
  outdoorAir: topicOf('outdoor_air_temp'),
  circuits: topicOf('number_of_active_circuits'),
  damper: topicOf('oa_damper_actuator'),
  position: topicOf('economizer_position'),
  lockout: topicOf('economizer_lockout'),
  stages: topicOf('heat_suite_active_list'),
};

/** What the card renders; the values it shows are not part of it. */
function cardShape(values: Values) {
  const at = (topic: string | undefined) => (topic ? values[topic] : undefined);
  const occ = occupancy(at(T.occupancyText), at(T.occupied));
  const mode = at(T.mode) ?? 'Off';
  const type = appType(at(T.mainSequence), at(T.useReturn), at(T.spaceMode));
  const setpointRule = {
    occupied: occ.occupied,
    unoccControl: truthy(at(T.unoccControl)),
    hasHeat: hasNonPreheatHeat(at(T.heatSources)),
  };
  return {
    occ,
    fanOn: truthy(at(T.fan)),
    modeIcon: modeIcon(mode),
    modeActive: tileActive(mode),
    cabinet: truthy(at(T.cabinet)),
    airstream: truthy(at(T.airstream)),
    wheel: truthy(at(T.wheel)),
    type,
    tempTopic: type.tempPoint
      ? (pointTopic(type.tempPoint.id, 'topCard') ?? type.tempPoint.topic)
      : undefined,
    setpointRule,
    setpointKinds: setpointView(type, setpointRule).shown.map((s) => s.kind),
    reset: isSadpResetActive(values),
    lockout: ['0', 'false'].includes(at(T.lockout) ?? ''),
  };
}
type CardShape = ReturnType<typeof cardShape>;

/** The live texts of a shape: each row's keys and how its text is made of their values. */
function liveTexts(shape: CardShape, unitSymbol: string) {
  const temp = (v: string | undefined) => withUnit(numberDisplay(v), unitSymbol);
  const pair = (a: string | undefined, b: string | undefined) => `${temp(a)} | ${temp(b)}`;
  const setpoint =
    (n: number): LiveFormat =>
    ([heating, cooling]) => {
      const view = setpointView(shape.type, { heating, cooling, ...shape.setpointRule });
      const text = view.shown[n]?.text ?? '--';
      return view.withUnit ? withUnit(text, unitSymbol) : text;
    };
  const economizer = (command: string | undefined, position: string | undefined) =>
    `${economizerValue(command)}% | ${numberDisplay(position)}%`;
  const stages = (list: string | undefined) => {
    const { heat, preheat } = activeStages(list);
    return `${heat} | ${preheat}`;
  };
  const lockedOut = shape.lockout ? ' (Econo. Locked Out)' : '';
  return {
    mode: { keys: [T.mode], format: ([mode]: readonly (string | undefined)[]) => mode ?? 'Off' },
    supply: { keys: [T.supply, T.supplySp], format: ([a, b]: readonly (string | undefined)[]) => pair(a, b) },
    dewpoint: {
      keys: [T.dewpoint, shape.reset ? T.dewpointResetSp : T.dewpointSp],
      format: ([a, b]: readonly (string | undefined)[]) => pair(a, b),
    },
    control: { keys: [shape.tempTopic], format: ([v]: readonly (string | undefined)[]) => temp(v) },
    setpoints: shape.setpointKinds.map((_, n) => ({
      keys: [HEATING_SETPOINT_TOPIC, COOLING_SETPOINT_TOPIC],
      format: setpoint(n),
    })),
    returnAir: { keys: [T.returnAir], format: ([v]: readonly (string | undefined)[]) => temp(v) },
    outdoorAir: { keys: [T.outdoorAir], format: ([v]: readonly (string | undefined)[]) => temp(v) },
    circuits: { keys: [T.circuits], format: ([v]: readonly (string | undefined)[]) => v ?? '--' },
    circuitsTitle: {
      keys: [T.circuits],
      format: ([v]: readonly (string | undefined)[]) => `# of On Circuits: ${v ?? '--'}`,
    },
    economizer: {
      keys: [T.damper, T.position],
      format: ([c, p]: readonly (string | undefined)[]) => economizer(c, p),
    },
    economizerTitle: {
      keys: [T.damper, T.position],
      format: ([c, p]: readonly (string | undefined)[]) =>
        `Economizer Command: ${economizerValue(c)}% | Position: ${numberDisplay(p)}%${lockedOut}`,
    },
    stages: { keys: [T.stages], format: ([v]: readonly (string | undefined)[]) => stages(v) },
    stagesTitle: {
      keys: [T.stages],
      format: ([v]: readonly (string | undefined)[]) => `Active Heat | Preheat Stages: ${stages(v)}`,
    },
  };
}

export function LiveTopCard({
  source,
  unitSymbol = '°F',
}: {
  source: TopicValueSource;
  unitSymbol?: string;
}) {
  const shape = useTopicSelection(source, ALWAYS_TOPICS, cardShape);
  const live = useMemo(() => liveTexts(shape, unitSymbol), [shape, unitSymbol]);
  const text = (l: { keys: readonly (string | undefined)[]; format: LiveFormat }) => (
    <LiveText source={source} keys={l.keys} format={l.format} />
  );
  const { occ, cabinet, airstream, wheel } = shape;
  const leakNote =
    cabinet && airstream
      ? 'A2L Cabinet & Airstream Leak Detected'
      : cabinet
        ? 'A2L Cabinet Leak Detected'
        : airstream
          ? 'A2L Airstream Leak Detected'
          : null;
  const a2lTooltip = `A2L Refrigerant Detection${cabinet ? ' - Cabinet Leak Detected' : ''}${airstream ? ' - Airstream Leak Detected' : ''}${!cabinet && !airstream ? ' - No Leaks Detected' : ''}`;

  return (
    <section className="monitoring-top-card" aria-label="Unit summary">
      <div className="top-card-tiles">
        <Tile
          text={occ.label}
          active={occ.label !== 'Unocc' && occ.label !== 'Force-Unocc'}
          tooltip={occ.tooltip}
        />
        <Tile text={shape.fanOn ? 'Fan On' : 'Fan Off'} active={shape.fanOn} icon="fan" />
        <Tile active={shape.modeActive} icon={shape.modeIcon}>
          {text(live.mode)}
        </Tile>
        <Tile active={cabinet || airstream} tooltip={a2lTooltip}>
          <span>A2L</span>
          <Hovered note={leakNote}>
            <Icon name="cabinet" width={18} height={18} className={cabinet ? 'top-card-leak' : undefined} />
          </Hovered>
          <Hovered note={leakNote}>
            <Icon
              name="airstream"
              width={18}
              height={18}
              className={airstream ? 'top-card-leak' : undefined}
            />
          </Hovered>
        </Tile>
        <Tile
          text={wheel ? 'HW On' : 'HW Off'}
          active={wheel}
          tooltip={wheel ? 'Heat Wheel Active' : 'Heat Wheel Inactive'}
        />
      </div>
      <div className="top-card-sections">
        <div className="top-card-section">
          <Row caption="Supply Air Temp | SP" value={text(live.supply)} />
          <Row caption="SA Dewpoint | SP" tooltip="Supply Air Dewpoint | SP" value={text(live.dewpoint)} />
        </div>
        <div className="top-card-section">
          <Row caption="App Type" value={shape.type.appType} />
          <Row caption={shape.type.tempCaption} value={text(live.control)} />
          <Row
            caption={shape.type.setpointCaption}
            value={
              <span className="top-card-setpoints">
                {shape.setpointKinds.map((kind, n) => (
                  <span key={kind}>
                    {n > 0 && <span className="top-card-bar">|</span>}
                    {shape.setpointKinds.length > 1 && <Icon name={kind} width={14} height={14} />}
                    {text(live.setpoints[n])}
                  </span>
                ))}
              </span>
            }
          />
          <Row caption="Return Air Temp" value={text(live.returnAir)} />
          <Row caption="Outdoor Air Temp" value={text(live.outdoorAir)} />
        </div>
        <div className="top-card-section">
          <h4 className="top-card-heading" title="Cooling">
            Refrigeration
          </h4>
          <LiveTitledRow
            caption="# of On Circuits"
            value={text(live.circuits)}
            source={source}
            title={live.circuitsTitle}
          />
          <LiveTitledRow
            caption="Econo. Cmd. | Pos."
            source={source}
            title={live.economizerTitle}
            value={
              <>
                {text(live.economizer)}
                {shape.lockout && (
                  <Hovered note="Economizer Locked Out">
                    <Icon name="lock" width={14} height={14} className="top-card-lock" />
                  </Hovered>
                )}
              </>
            }
          />
          <h4 className="top-card-heading">Heating</h4>
          <LiveTitledRow
            caption="Active Heat | Preheat Stages:"
            value={text(live.stages)}
            source={source}
            title={live.stagesTitle}
          />
        </div>
      </div>
    </section>
  );
}
