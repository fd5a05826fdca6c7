import { MONITORING_POINTS, searchAliases, type MonitoringPoint } from '../../lib/catalogue';
import { unitOfTopic } from '../../lib/catalogue/lookups';

// The data points of the Trend Logs page: a name with its record count, and in device
// mode the unit topic each name stands for. The catalogue gives them a category,
// search aliases, a unit and a description.

export interface DataPoint {
  name: string;
  count: number;
}

/** Data-point name to the unit topic (device mode; empty in file mode). */
export type AliasMap = Readonly<Record<string, string>>;

const lower = (s: string) => s.trim().toLowerCase();

/** The catalogue entry of a data point: by its unit topic, then by title or legacy title. */
export function catalogueEntry(name: string, topic: string | undefined): MonitoringPoint | undefined {
  if (topic) {
    const byTopic = MONITORING_POINTS.find((p) => p.topic.toLowerCase() === topic.toLowerCase());
    if (byTopic) return byTopic;
  }
  const wanted = lower(name);
  return (
    MONITORING_POINTS.find((p) => lower(p.title) === wanted) ??
    MONITORING_POINTS.find((p) => p.legacyTitles?.some((t) => lower(t) === wanted))
  );
}

/** The data points as options of the graph editor. */
export function pointOptions(points: readonly DataPoint[], aliases: AliasMap): MonitoringPoint[] {
  return points.map((p) => {
    const entry = catalogueEntry(p.name, aliases[p.name]);
    return {
      id: p.name,
      title: p.name,
      topic: aliases[p.name] ?? p.name,
      valueType: 'float',
      groups: [],
      category: entry?.category || 'General',
      unit: entry?.unit,
      description: entry?.description,
      searchAliases: [...new Set([...searchAliases(p.name), ...(entry?.searchAliases ?? [])])],
    };
  });
}

const DIFFERENCE_SEGMENT = /(?:^|\/)(?:superheat|shsp|subcooling)$/i;
const DIFFERENCE_WORDS = /\b(?:super ?heat|sub ?cool|sub ?cooling|sh)\b/i;
const TEMPERATURE_WORDS = /temp|temperature|dry bulb|wet bulb|dew point/i;
const CELSIUS_WORDS = /°c|celsius/i;

export interface TemperaturePoints {
  /** Names converted when the user prefers Celsius. */
  temperature: string[];
  /** Of those, the names converted as differences. */
  difference: string[];
}

/** Which data points are Fahrenheit temperatures, and which of them are differences. */
export function temperaturePoints(names: readonly string[], aliases: AliasMap): TemperaturePoints {
  const temperature: string[] = [];
  const difference: string[] = [];
  for (const name of names) {
    const topic = aliases[name];
    const entry = catalogueEntry(name, topic);
    const unit = (topic ? unitOfTopic(topic) : undefined) ?? entry?.unit;
    const isDifference =
      (!!topic && DIFFERENCE_SEGMENT.test(topic)) ||
      (!!entry && DIFFERENCE_SEGMENT.test(entry.topic)) ||
      DIFFERENCE_WORDS.test(name);
    const text = `${name} ${topic ?? ''}`;
    let included: boolean;
    if (unit) included = unit === '°F' || unit === 'F';
    else if (CELSIUS_WORDS.test(text)) included = false;
    else included = TEMPERATURE_WORDS.test(text) || isDifference;
    if (!included) continue;
    temperature.push(name);
    if (isDifference) difference.push(name);
  }
  return { temperature, difference };
}
