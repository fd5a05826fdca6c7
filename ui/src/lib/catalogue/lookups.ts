import { MONITORING_POINTS, type MonitoringPoint } from './expand';
import { POINT_TEMPLATES } from './point-templates';

// The lookups other parts use: by title (saved widgets name their points by title), by
// topic (temperature conversion needs a topic's unit) and the board helpers.

// The catalogue's points by title, then by legacy title, each first match kept: the
// pages look titles up on every render of every widget.
let catalogueByTitle: Map<string, MonitoringPoint> | undefined;
function byTitle(): Map<string, MonitoringPoint> {
  if (catalogueByTitle) return catalogueByTitle;
  const map = new Map<string, MonitoringPoint>();
  for (const p of MONITORING_POINTS) if (!map.has(p.title)) map.set(p.title, p);
  const legacy = new Map<string, MonitoringPoint>();
  for (const p of MONITORING_POINTS)
    for (const t of p.legacyTitles ?? []) if (!legacy.has(t)) legacy.set(t, p);
  for (const [t, p] of legacy) if (!map.has(t)) map.set(t, p);
  return (catalogueByTitle = map);
}

export function findPointByTitle(
  title: unknown,
  points: readonly MonitoringPoint[] = MONITORING_POINTS,
): MonitoringPoint | undefined {
  if (typeof title !== 'string') {
    console.warn('[Monitoring] Invalid topic title:', title);
    return undefined;
  }
  const wanted = title.trim();
  if (points === MONITORING_POINTS) return byTitle().get(wanted);
  return (
    points.find((p) => p.title === wanted) ?? points.find((p) => p.legacyTitles?.includes(wanted) ?? false)
  );
}

export function canonicalTitle(title: string): string {
  return findPointByTitle(title)?.title ?? title;
}

export function boardCountTopic(kind: string): string | undefined {
  const topic = `cfg/i/gc/boardCount/${kind}`;
  return MONITORING_POINTS.some((p) => p.topic === topic) ? topic : undefined;
}

export function vfdSelections(kind: string, board: number | string): { topic: string; vfd: number }[] {
  const prefix = `cfg/i/gc/boards/${kind}/${board}/VFD/`;
  return MONITORING_POINTS.filter((p) => p.topic.startsWith(prefix) && p.topic.endsWith('/selection')).map(
    (p) => ({ topic: p.topic, vfd: Number(p.topic.slice(prefix.length).split('/')[0]) }),
  );
}

const escapeRegExp = (text: string) => text.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');

// Placeholder templates as patterns in which each placeholder stands for a run of
// digits, so that a topic beyond the expanded range still finds its template.
const TEMPLATE_PATTERNS = POINT_TEMPLATES.filter((t) => t.topic.includes('${')).map((t) => ({
  pattern: new RegExp(
    '^' +
      t.topic
        .split(/\$\{[a-z]\}/)
        .map(escapeRegExp)
        .join('\\d+') +
      '$',
  ),
  unit: t.unit,
}));

const UNIT_BY_TOPIC = new Map<string, string | undefined>();
for (const p of MONITORING_POINTS) if (!UNIT_BY_TOPIC.has(p.topic)) UNIT_BY_TOPIC.set(p.topic, p.unit);

/** The display unit of a topic, or none. */
export function unitOfTopic(topic: string): string | undefined {
  if (UNIT_BY_TOPIC.has(topic)) return UNIT_BY_TOPIC.get(topic);
  return TEMPLATE_PATTERNS.find((t) => t.pattern.test(topic))?.unit;
}

/** Whether the topic is in the catalogue at all (directly or through a template pattern). */
export function isCatalogueTopic(topic: string): boolean {
  return UNIT_BY_TOPIC.has(topic) || TEMPLATE_PATTERNS.some((t) => t.pattern.test(topic));
}

const SADP_SOURCES = ['spacerh', 'spacedp', 'returnrh', 'returndp'];
export const CALCULATED_SADP_TOPIC = 'sp/i/dehum/calculatedSupplyAirDewpointSP';

export function isSadpResetActive(values: Record<string, unknown>): boolean {
  const read = (topic: string) =>
    String(values[topic] ?? '')
      .trim()
      .toLowerCase();
  return (
    read('cfg/i/dehum/enableSensor') === 'sadp' && SADP_SOURCES.includes(read('cfg/i/dehum/sadpResetSource'))
  );
}

/** A boolean point's label for a value: the first label for true, the second for false. */
export function formatBooleanValue(value: unknown, labels: readonly [string, string]): string {
  if (value === null || value === undefined || value === '') return '--';
  const text = String(value).toLowerCase();
  if (text === 'true' || text === '1') return labels[0];
  if (text === 'false' || text === '0') return labels[1];
  return '--';
}
