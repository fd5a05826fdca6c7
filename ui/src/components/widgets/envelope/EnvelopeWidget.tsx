import { memo, useEffect, useMemo, useRef, useState } from 'react';
import {
  axisRanges,
  chooseProfile,
  dischargeTopic,
  envelopeTopic,
  handOverData,
  isSupportedCircuit,
  parseEnvelopeDefinition,
  profileNames,
  pruneTrail,
  SIZE_STYLES,
  sizeClassFor,
  suctionTopic,
  TRAIL_PRUNE_MS,
  type TrailPoint,
} from '../../../lib/monitoring/envelope';
import { fahrenheitOf } from '../../../lib/live';
import { storePopoutRecord } from '../../../lib/popout/popout-names';
import { usePopoutHistory, usePopouts } from '../../../lib/popout/PopoutProvider';
import { useMeasuredSize } from '../../../hooks/useMeasuredSize';
import { WidgetConfigModal } from '../WidgetConfigModal';
import { WidgetHeader } from '../WidgetHeader';
import { EnvelopePlot } from './envelope-plot';
import './envelope.css';

// Where one refrigeration circuit operates within its compressor's envelope: the speed
// zones, the current operating point and the fading trail of the last fifteen minutes.

export interface EnvelopeSave {
  title: string;
  circuit: string;
  envelopeName?: string;
}

export interface EnvelopeWidgetProps {
  widgetId: string;
  title?: string;
  circuit?: string;
  envelopeName?: string;
  topicValues: Readonly<Record<string, string | undefined>>;
  deviceId?: string;
  onSave?: (widgetId: string, save: EnvelopeSave) => void;
  onDelete?: (widgetId: string) => void;
  /** Asked to subscribe the circuit's three topics whenever the circuit or unit changes. */
  onSubscribeTopics?: (topics: string[]) => void;
  minimalHeader?: boolean;
  isInPopout?: boolean;
  deviceName?: string;
  deviceIp?: string;
  unitSymbol?: string;
}

const OVERLAY_FADE_MS = 300;
const OVERLAY_GIVE_UP_MS = 5000;
const SIZE_OPTIONS = { initialDelayMs: 0, settleMs: 0, threshold: 5 };

function numberOf(text: string | undefined): number | null {
  if (text === undefined || text.trim() === '') return null;
  const n = Number(text);
  return Number.isFinite(n) ? n : null;
}

function useLoadingOverlay(known: boolean) {
  const [overlay, setOverlay] = useState<'shown' | 'fading' | 'gone'>('shown');
  useEffect(() => {
    const giveUp = setTimeout(() => setOverlay('gone'), OVERLAY_GIVE_UP_MS);
    return () => clearTimeout(giveUp);
  }, []);
  useEffect(() => {
    if (!known) return;
    setOverlay((o) => (o === 'shown' ? 'fading' : o));
    const timer = setTimeout(() => setOverlay('gone'), OVERLAY_FADE_MS);
    return () => clearTimeout(timer);
  }, [known]);
  return overlay;
}

export const EnvelopeWidget = memo(function EnvelopeWidget(props: EnvelopeWidgetProps) {
  const { widgetId, topicValues, deviceId, isInPopout, minimalHeader, onSubscribeTopics } = props;
  const title = props.title ?? 'Envelope Graph';
  const unitSymbol = props.unitSymbol ?? '°F';
  const celsius = unitSymbol === '°C';
  const [circuit, setCircuit] = useState(props.circuit ?? 'A');
  const [envelopeName, setEnvelopeName] = useState(props.envelopeName);
  useEffect(() => setCircuit(props.circuit ?? 'A'), [props.circuit]);
  useEffect(() => setEnvelopeName(props.envelopeName), [props.envelopeName]);
  const [editing, setEditing] = useState(false);
  const popouts = usePopouts();
  const history = usePopoutHistory();
  const supported = isSupportedCircuit(circuit);

  useEffect(() => {
    if (supported)
      onSubscribeTopics?.([envelopeTopic(circuit), suctionTopic(circuit), dischargeTopic(circuit)]);
  }, [circuit, deviceId, supported, onSubscribeTopics]);

  const definition = supported ? topicValues[envelopeTopic(circuit)] : undefined;
  const profiles = useMemo(() => parseEnvelopeDefinition(definition), [definition]);
  const names = profileNames(profiles);
  const namesKey = names.join('\n');
  // The profile is chosen again when the unit, the circuit or the list of names changes.
  const profile = useMemo(
    () => chooseProfile(profiles, envelopeName),
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [deviceId, circuit, namesKey, envelopeName, definition],
  );
  const ranges = useMemo(() => axisRanges(profile), [profile]);

  const toF = (v: number | null) => (v === null ? null : celsius ? fahrenheitOf(v) : v);
  const evapShown = supported ? numberOf(topicValues[suctionTopic(circuit)]) : null;
  const condShown = supported ? numberOf(topicValues[dischargeTopic(circuit)]) : null;
  const evap = toF(evapShown);
  const cond = toF(condShown);
  const overlay = useLoadingOverlay(evap !== null || cond !== null);

  const box = useRef<HTMLDivElement>(null);
  const area = useRef<HTMLDivElement>(null);
  const widgetSize = useMeasuredSize(box, SIZE_OPTIONS);
  const areaSize = useMeasuredSize(area, SIZE_OPTIONS);
  const sizeClass = sizeClassFor(widgetSize?.height ?? 0);
  const chart = useRef<EnvelopePlot | null>(null);
  const trail = useRef<TrailPoint[]>([]);
  const current = useRef<{ x: number; y: number } | null>(null);

  const hasArea = !!areaSize && areaSize.width > 0 && areaSize.height > 0;
  useEffect(() => {
    const target = area.current;
    if (!target || !supported || !hasArea) return;
    let made: EnvelopePlot;
    try {
      made = new EnvelopePlot(
        target,
        { profile, ranges, sizeClass, celsius, unitSymbol },
        {
          width: target.clientWidth,
          height: target.clientHeight,
        },
      );
    } catch (error) {
      console.error('[EnvelopeWidget] Failed to create chart:', error);
      return;
    }
    chart.current = made;
    made.setState({ trail: trail.current, current: current.current });
    return () => {
      made.destroy();
      if (chart.current === made) chart.current = null;
    };
  }, [profile, ranges, sizeClass, celsius, unitSymbol, supported, hasArea]);

  useEffect(() => {
    if (areaSize) chart.current?.resize(areaSize.width, areaSize.height);
  }, [areaSize]);

  // The trail starts again for another unit, circuit or profile.
  useEffect(() => {
    trail.current = [];
    chart.current?.setState({ trail: [], current: current.current });
  }, [deviceId, circuit, profile]);

  useEffect(() => {
    current.current = evap !== null && cond !== null ? { x: evap, y: cond } : null;
    if (current.current && supported) {
      trail.current = [...trail.current, { ...current.current, timestamp: Date.now(), opacity: 1 }];
    }
    chart.current?.setState({ trail: trail.current, current: current.current });
  }, [evap, cond, supported]);

  useEffect(() => {
    const timer = setInterval(() => {
      const pruned = pruneTrail(trail.current, Date.now());
      const changed = pruned.length !== trail.current.length || pruned.some((p, i) => p !== trail.current[i]);
      if (!changed) return;
      trail.current = pruned;
      chart.current?.setState({ trail: pruned, current: current.current });
    }, TRAIL_PRUNE_MS);
    return () => clearInterval(timer);
  }, []);

  const popOut = () => {
    if (!profile) return;
    const topics = [suctionTopic(circuit), dischargeTopic(circuit)];
    if (deviceId)
      history.register({ widgetId, deviceId, topics: topics.map((t) => ({ title: t, topic: t })) });
    const trailSeed = deviceId ? history.getHistory(widgetId, deviceId) : {};
    const envelopeTopicData = handOverData(profile);
    const record = {
      title,
      widgetIndex: widgetId,
      deviceId,
      deviceName: props.deviceName,
      deviceIp: props.deviceIp,
      envelopeTopicData,
      circuit,
      envelopeName,
    };
    storePopoutRecord('envelope', widgetId, deviceId, record, 'envelope');
    void popouts?.openWidgetPopup({
      widgetId,
      type: 'envelope',
      sessionData: { envelopeTopicData, trailSeed },
      deviceId,
      title,
      unitName: props.deviceName,
      unitAddress: props.deviceIp,
    });
  };

  const style = SIZE_STYLES[sizeClass];
  const small = (widgetSize?.height ?? 0) < 350;
  const rounded = (v: number | null) => (v === null ? '--' : `${Math.round(v)}${unitSymbol}`);
  const header = (
    <WidgetHeader
      title={`${title} (Circuit ${circuit})`}
      minimalHeader={minimalHeader}
      isInPopout={isInPopout}
      deviceName={props.deviceName}
      deviceIp={props.deviceIp}
      onEdit={supported || !isInPopout ? () => setEditing(true) : undefined}
      onDelete={props.onDelete ? () => props.onDelete!(widgetId) : undefined}
      onPopOut={supported && !isInPopout && popouts && profile ? popOut : undefined}
    />
  );

  return (
    <div className="envelope-widget" ref={box}>
      {header}
      {supported ? (
        <>
          <div className="envelope-plot" ref={area}>
            {overlay !== 'gone' && (
              <div className={`envelope-loading${overlay === 'fading' ? ' fading' : ''}`}>
                Loading data...
              </div>
            )}
          </div>
          <div
            className="envelope-readout"
            style={{
              fontSize: style.readoutFont,
              margin: small ? '4px 0 2px 0' : '8px 0 4px 0',
              gap: small ? 8 : 16,
            }}
          >
            <span>{`Evap Temp: ${rounded(evapShown)}`}</span>
            <span>{`Cond Temp: ${rounded(condShown)}`}</span>
          </div>
        </>
      ) : (
        <p className="envelope-unsupported" role="status">
          {`Monitoring supports circuits A-F. Circuit ${circuit} is not shown. Edit the monitoring widget to choose a supported circuit.`}
        </p>
      )}
      {editing && (
        <WidgetConfigModal
          type="envelope"
          mode="edit"
          initialValues={{ title, circuit: circuit || 'A', envelopeName }}
          envelopeNames={names}
          onCancel={() => setEditing(false)}
          onSubmit={(values) => {
            setCircuit(values.circuit ?? 'A');
            setEnvelopeName(values.envelopeName || undefined);
            props.onSave?.(widgetId, {
              title: values.title,
              circuit: values.circuit ?? 'A',
              envelopeName: values.envelopeName || undefined,
            });
            setEditing(false);
          }}
        />
      )}
    </div>
  );
});
