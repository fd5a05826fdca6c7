import { findPointByTitle } from '../catalogue';
import { fahrenheitOf } from '../live/temperature';
import { DRY_BULB_GRID, gridIndex, humidityRatioFromRH, type Curve } from './psychrometrics';

// The four air streams a psychrometric chart plots for one unit, read from the unit's
// values (temperatures in the display unit), and the chart series that mark them.

export interface AirStreamSpec {
  label: string;
  tempTitle: string;
  humidityTitle: string;
  colour: string;
}

export const AIR_STREAMS: readonly AirStreamSpec[] = [
  { label: 'Space Air', tempTitle: 'Space Temp', humidityTitle: 'Space Humidity', colour: '#FF0000' },
  {
    label: 'Outdoor Air',
    tempTitle: 'Outdoor Air Temp',
    humidityTitle: 'Outdoor Air Humidity',
    colour: '#005cb9',
  },
  {
    label: 'Return Air',
    tempTitle: 'Return Air Temp',
    humidityTitle: 'Return Air Humidity',
    colour: '#8E24AA',
  },
  {
    label: 'Supply Air',
    tempTitle: 'Supply Air Temp',
    humidityTitle: 'Supply Air Humidity',
    colour: '#249c00',
  },
];

export interface AirState {
  spec: AirStreamSpec;
  /** As shown, in the display unit. */
  displayTemp: number | null;
  /** In °F. */
  temp: number | null;
  humidity: number | null;
  ratio: number | null;
}

const numberOf = (text: unknown): number | null => {
  if (text === undefined || text === null || String(text).trim() === '') return null;
  const n = Number(String(text).trim());
  return Number.isFinite(n) ? n : null;
};

export const streamTopic = (title: string) => findPointByTitle(title)?.topic;

export function readAirStates(
  values: Readonly<Record<string, string | undefined>>,
  celsius: boolean,
): AirState[] {
  return AIR_STREAMS.map((spec) => {
    const tempTopic = streamTopic(spec.tempTitle);
    const humidityTopic = streamTopic(spec.humidityTitle);
    const displayTemp = numberOf(tempTopic ? values[tempTopic] : undefined);
    const humidity = numberOf(humidityTopic ? values[humidityTopic] : undefined);
    const temp = displayTemp === null ? null : celsius ? fahrenheitOf(displayTemp) : displayTemp;
    const ratio = temp !== null && humidity !== null ? humidityRatioFromRH(temp, humidity) : null;
    return { spec, displayTemp, temp, humidity, ratio };
  });
}

/** A stream's dot: its humidity ratio at the grid temperature next to its own. */
export function streamDots(state: AirState, grid: readonly number[] = DRY_BULB_GRID): Curve {
  const { temp, ratio } = state;
  return grid.map((t) => (temp !== null && ratio !== null && Math.abs(t - temp) <= 0.05 ? ratio : null));
}

/** The line through the plotted streams, in order of temperature. */
export function connectingLine(states: readonly AirState[], grid: readonly number[] = DRY_BULB_GRID): Curve {
  const line: Curve = grid.map(() => null);
  const plotted = states
    .filter((s): s is AirState & { temp: number; ratio: number } => s.temp !== null && s.ratio !== null)
    .sort((a, b) => a.temp - b.temp);
  for (const s of plotted) {
    const i = gridIndex(s.temp);
    if (i !== null) line[i] = s.ratio;
  }
  return line;
}

/** "<label>:", then temperature, humidity and ratio, each "--" when missing. */
export function readoutParts(state: AirState, unitSymbol: string) {
  return {
    label: `${state.spec.label}:`,
    temp: state.displayTemp === null ? '--' : `${state.displayTemp.toFixed(1)}${unitSymbol}`,
    humidity: state.humidity === null ? '--' : `${state.humidity.toFixed(1)}%`,
    ratio: state.ratio === null ? '--' : `${state.ratio.toFixed(3)} lb/lb`,
  };
}
