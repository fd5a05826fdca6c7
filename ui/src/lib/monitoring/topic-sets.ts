import { findPointByTitle, isCircuitLetter, MONITORING_POINTS, type MonitoringPoint } from '../catalogue';
import type { WidgetDescriptor } from './widgets';

// The unit topics a list of widgets reads, each once.

export const PSYCH_CHART_TITLES = [
  'Space Temp',
  'Space Humidity',
  'Outdoor Air Temp',
  'Outdoor Air Humidity',
  'Return Air Temp',
  'Return Air Humidity',
  'Supply Air Temp',
  'Supply Air Humidity',
] as const;

export const envelopeTopics = (circuit: string) => [
  `cfg/i/circuit${circuit}/envelope`,
  `sts/i/circuit${circuit}/s/saturTemp`,
  `sts/i/circuit${circuit}/d/saturTemp`,
];

const topicOf = (title: string, catalogue: readonly MonitoringPoint[]) =>
  findQuietly(title, catalogue)?.topic;

function findQuietly(title: unknown, catalogue: readonly MonitoringPoint[]) {
  return typeof title === 'string' ? findPointByTitle(title, catalogue) : undefined;
}

/** The titles a widget names: every row's titles for a dashboard, else its topic titles. */
export function widgetTitles(widget: WidgetDescriptor): string[] {
  if (widget.type === 'dashboard' && Array.isArray(widget.rows) && widget.rows.length > 0) {
    return widget.rows.flatMap((row) => (row.type === 'dual' ? [...row.topics] : [row.topic]));
  }
  return Array.isArray(widget.topic_titles) ? widget.topic_titles : [];
}

export function topicsForWidgets(
  widgets: readonly WidgetDescriptor[],
  catalogue: readonly MonitoringPoint[] = MONITORING_POINTS,
): string[] {
  const topics = new Set<string>();
  const add = (topic: string | undefined) => topic && topics.add(topic);
  for (const widget of widgets) {
    if (widget.type === 'envelope') {
      if (isCircuitLetter(widget.circuit)) envelopeTopics(widget.circuit).forEach(add);
      continue;
    }
    if (widget.type === 'psychChart') {
      for (const title of PSYCH_CHART_TITLES) add(catalogue.find((p) => p.title === title)?.topic);
      continue;
    }
    for (const title of widgetTitles(widget)) add(topicOf(title, catalogue));
  }
  return [...topics];
}

/** The catalogue points of titles, known ones only, each point once, in catalogue order. */
export function pointsForTitles(
  titles: readonly string[],
  catalogue: readonly MonitoringPoint[] = MONITORING_POINTS,
): MonitoringPoint[] {
  const wanted = new Set(titles.map((t) => findQuietly(t, catalogue)).filter(Boolean));
  return catalogue.filter((p) => wanted.has(p));
}
