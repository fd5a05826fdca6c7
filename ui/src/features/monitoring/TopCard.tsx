import { memo, useState, type ReactNode } from 'react';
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
import type { TopicValueSource } from '../../lib/live/topic-values';
import { useTopicSlice } from '../../lib/live/useTopicValues';
import { ALWAYS_TOPICS } from './topic-plan';
import './top-card.css';

// The summary strip at the top of a unit's monitoring page: status tiles, then the key
// supply, control, refrigeration and heating values.

const read = (values: Values, id: string) => {
  const topic = pointTopic(id, 'topCard');
  return topic ? values[topic] : undefined;
};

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
}: {
  caption: string;
  value: ReactNode;
  tooltip?: string;
}) {
  return (
    <div className="top-card-row" title={tooltip}>
      <span className="top-card-caption">{caption}</span>
      <span className="top-card-value">{value}</span>
    </div>
  );
});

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

export function TopCard({ values, unitSymbol = '°F' }: { values: Values; unitSymbol?: string }) {
  const occ = occupancy(read(values, 'occupied_status_string'), read(values, 'occupied_status'));
  const fanOn = truthy(read(values, 'fan_switch'));
  const mode = read(values, 'unit_mode') ?? 'Off';
  const cabinet = truthy(read(values, 'a2l_cabinet_leak'));
  const airstream = truthy(read(values, 'a2l_airstream_leak'));
  const leakNote =
    cabinet && airstream
      ? 'A2L Cabinet & Airstream Leak Detected'
      : cabinet
        ? 'A2L Cabinet Leak Detected'
        : airstream
          ? 'A2L Airstream Leak Detected'
          : null;
  const a2lTooltip = `A2L Refrigerant Detection${cabinet ? ' - Cabinet Leak Detected' : ''}${airstream ? ' - Airstream Leak Detected' : ''}${!cabinet && !airstream ? ' - No Leaks Detected' : ''}`;
  const wheel = truthy(read(values, 'heat_wheel_rotating'));

  const type = appType(
    read(values, 'main_sequence'),
    read(values, 'use_return_over_space_temp'),
    read(values, 'space_control_mode'),
  );
  const tempTopic = type.tempPoint
    ? (pointTopic(type.tempPoint.id, 'topCard') ?? type.tempPoint.topic)
    : undefined;
  const hasHeat = hasNonPreheatHeat(values[pointTopic('heat_suite_heat_sources') ?? '']);
  const setpoints = setpointView(type, {
    heating: values[HEATING_SETPOINT_TOPIC],
    cooling: values[COOLING_SETPOINT_TOPIC],
    occupied: occ.occupied,
    unoccControl: truthy(read(values, 'unocc_temp_control_enable')),
    hasHeat,
  });
  const reset = isSadpResetActive(values);
  const command = economizerValue(read(values, 'oa_damper_actuator'));
  const position = numberDisplay(read(values, 'economizer_position'));
  const lockout = ['0', 'false'].includes(read(values, 'economizer_lockout') ?? '');
  const stages = activeStages(read(values, 'heat_suite_active_list'));
  const circuits = read(values, 'number_of_active_circuits') ?? '--';
  const temp = (id: string) => withUnit(numberDisplay(read(values, id)), unitSymbol);

  return (
    <section className="monitoring-top-card" aria-label="Unit summary">
      <div className="top-card-tiles">
        <Tile
          text={occ.label}
          active={occ.label !== 'Unocc' && occ.label !== 'Force-Unocc'}
          tooltip={occ.tooltip}
        />
        <Tile text={fanOn ? 'Fan On' : 'Fan Off'} active={fanOn} icon="fan" />
        <Tile text={mode} active={tileActive(mode)} icon={modeIcon(mode)} />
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
          <Row
            caption="Supply Air Temp | SP"
            value={`${temp('supply_air_temp')} | ${temp('supply_air_temp_SP')}`}
          />
          <Row
            caption="SA Dewpoint | SP"
            tooltip="Supply Air Dewpoint | SP"
            value={`${temp('sa_dewpoint')} | ${temp(reset ? 'supply_air_dewpoint_reset_sp' : 'supply_air_dewpoint_sp')}`}
          />
        </div>
        <div className="top-card-section">
          <Row caption="App Type" value={type.appType} />
          <Row
            caption={type.tempCaption}
            value={withUnit(numberDisplay(tempTopic ? values[tempTopic] : undefined), unitSymbol)}
          />
          <Row
            caption={type.setpointCaption}
            value={
              <span className="top-card-setpoints">
                {setpoints.shown.map((s, n) => (
                  <span key={s.kind}>
                    {n > 0 && <span className="top-card-bar">|</span>}
                    {setpoints.shown.length > 1 && <Icon name={s.kind} width={14} height={14} />}
                    {setpoints.withUnit ? withUnit(s.text, unitSymbol) : s.text}
                  </span>
                ))}
              </span>
            }
          />
          <Row caption="Return Air Temp" value={temp('return_air_temp')} />
          <Row caption="Outdoor Air Temp" value={temp('outdoor_air_temp')} />
        </div>
        <div className="top-card-section">
          <h4 className="top-card-heading" title="Cooling">
            Refrigeration
          </h4>
          <Row caption="# of On Circuits" value={circuits} tooltip={`# of On Circuits: ${circuits}`} />
          <Row
            caption="Econo. Cmd. | Pos."
            tooltip={`Economizer Command: ${command}% | Position: ${position}%${lockout ? ' (Econo. Locked Out)' : ''}`}
            value={
              <>
                {`${command}% | ${position}%`}
                {lockout && (
                  <Hovered note="Economizer Locked Out">
                    <Icon name="lock" width={14} height={14} className="top-card-lock" />
                  </Hovered>
                )}
              </>
            }
          />
          <h4 className="top-card-heading">Heating</h4>
          <Row
            caption="Active Heat | Preheat Stages:"
            value={`${stages.heat} | ${stages.preheat}`}
            tooltip={`Active Heat | Preheat Stages: ${stages.heat} | ${stages.preheat}`}
          />
        </div>
      </div>
    </section>
  );
}

/** The card following the unit's values itself: a batch redraws the card, not the page. */
export function LiveTopCard({ source, unitSymbol }: { source: TopicValueSource; unitSymbol?: string }) {
  const values = useTopicSlice(source, ALWAYS_TOPICS);
  return <TopCard values={values} unitSymbol={unitSymbol} />;
}
