import { memo, useEffect, useMemo, useRef } from 'react';
import type uPlot from 'uplot';
import { storedNickname } from '../../../lib/devices/metadata';
import type { DeviceRecord } from '../../../lib/groups/records';
import { storePopoutRecord } from '../../../lib/popout/popout-names';
import { usePopouts } from '../../../lib/popout/PopoutProvider';
import { readAirStates, readoutParts, streamTopic } from '../../../lib/psychro/air-streams';
import { chartCurves } from '../../../lib/psychro/psychrometrics';
import { useMeasuredSize } from '../../../hooks/useMeasuredSize';
import { WidgetHeader } from '../WidgetHeader';
import { createPsychPlot } from './psych-plot';
import './psych-chart.css';

// The current state of a unit's space, outdoor, return and supply air on a psychrometric
// chart, with a readout of each stream below it.

export interface PsychChartWidgetProps {
  widgetId: string;
  title?: string;
  topicValues: Readonly<Record<string, string | undefined>>;
  onDelete?: (widgetId: string) => void;
  minimalHeader?: boolean;
  isInPopout?: boolean;
  device?: DeviceRecord;
  deviceId?: string;
  deviceName?: string;
  deviceIp?: string;
  unitSymbol?: string;
}

const SIZE_OPTIONS = { initialDelayMs: 100, settleMs: 150, threshold: 5, minSide: 100 };

export const PsychChartWidget = memo(function PsychChartWidget(props: PsychChartWidgetProps) {
  const { widgetId, topicValues, isInPopout, minimalHeader } = props;
  const title = props.title ?? 'Psychrometric Chart';
  const unitSymbol = props.unitSymbol ?? '°F';
  const celsius = unitSymbol === '°C';
  const deviceId = props.device?.id ?? props.deviceId;
  const popouts = usePopouts();
  const area = useRef<HTMLDivElement>(null);
  const size = useMeasuredSize(area, SIZE_OPTIONS);
  const curves = useMemo(() => chartCurves(), []);
  const streams = useMemo(() => readAirStates(topicValues, celsius), [topicValues, celsius]);
  const streamKey = streams.map((s) => `${s.temp}:${s.ratio}`).join(',');
  const streamsRef = useRef(streams);
  streamsRef.current = streams;

  const plot = useRef<uPlot | null>(null);
  useEffect(() => {
    const target = area.current;
    if (!target || !size || size.width < 100 || size.height < 100) return;
    try {
      plot.current = createPsychPlot(
        target,
        { curves, streams: streamsRef.current, celsius, unitSymbol },
        size,
      );
    } catch (error) {
      console.error('[PsychChartWidget] Failed to create chart:', error);
      return;
    }
    return () => {
      plot.current?.destroy();
      plot.current = null;
    };
  }, [size, curves, celsius, unitSymbol, streamKey]);

  const nickname = deviceId ? storedNickname(deviceId) : null;
  const popOut = () => {
    const spaceTemp = topicValues[streamTopic('Space Temp') ?? ''];
    const spaceHumidity = topicValues[streamTopic('Space Humidity') ?? ''];
    const record = {
      title,
      widgetIndex: widgetId,
      deviceId,
      deviceName: nickname ?? props.deviceName,
      deviceIp: props.deviceIp,
      tempValue: spaceTemp,
      humidityValue: spaceHumidity,
      nickname,
    };
    storePopoutRecord('psychChart', widgetId, deviceId, record, 'psychrometric chart');
    void popouts?.openWidgetPopup({
      widgetId,
      type: 'psychChart',
      sessionData: { tempValue: spaceTemp, humidityValue: spaceHumidity, nickname },
      deviceId,
      title,
      unitName: props.deviceName,
      unitAddress: props.deviceIp,
    });
  };

  return (
    <div className="psych-chart-widget">
      <WidgetHeader
        title={title}
        minimalHeader={minimalHeader}
        isInPopout={isInPopout}
        deviceName={nickname ?? props.deviceName}
        deviceIp={props.deviceIp}
        onDelete={props.onDelete ? () => props.onDelete!(widgetId) : undefined}
        onPopOut={!isInPopout && popouts ? popOut : undefined}
      />
      <div className="psych-chart-plot" ref={area} />
      <ul className="psych-chart-readout" aria-label="Air states">
        {streams.map((s) => {
          const parts = readoutParts(s, unitSymbol);
          return (
            <li key={s.spec.label} className="psych-chart-readout-row">
              <span className="psych-chart-swatch" style={{ background: s.spec.colour }} aria-hidden="true" />
              <span className="psych-chart-readout-label">{parts.label}</span>
              <span className="psych-chart-readout-values">
                {`${parts.temp}  |  ${parts.humidity}  |  ${parts.ratio}`}
              </span>
            </li>
          );
        })}
      </ul>
    </div>
  );
});
