import { MONITORED_CIRCUITS } from '../boards/board-table';
import { searchAliases } from './aliases';
import { POINT_TEMPLATES, type PointTemplate } from './point-templates';

// Templates with placeholders become one point per circuit, board, valve or index when
// the page loads. The first rule that matches a template applies.

export interface MonitoringPoint extends PointTemplate {
  searchAliases: string[];
}

type Placeholder = 'i' | 'k' | 'j' | 'x' | 'z';
type Values = Partial<Record<Placeholder, string>>;

const range = (from: number, to: number) => Array.from({ length: to - from + 1 }, (_, n) => String(from + n));
const BOARDS = range(1, 8);
const PAIR = range(1, 2);
const VALVES = range(1, 6);

function has(template: PointTemplate, name: Placeholder): boolean {
  const token = '${' + name + '}';
  return template.id.includes(token) || template.title.includes(token) || template.topic.includes(token);
}

const PLACEHOLDER = /\$\{([ikjxz])\}/g;

/** Every placeholder replaced: those a rule does not cover become the empty text. */
function fill(text: string, values: Values): string {
  if (!text.includes('${')) return text;
  return text.replace(PLACEHOLDER, (_, name: Placeholder) => values[name] ?? '');
}

function point(template: PointTemplate, values: Values, category: string): PointTemplate {
  return {
    ...template,
    id: fill(template.id, values),
    title: fill(template.title, values),
    topic: fill(template.topic, values),
    category,
  };
}

function perCircuit(template: PointTemplate, values: (letter: string) => Values[]): PointTemplate[] {
  return MONITORED_CIRCUITS.flatMap((letter) =>
    values(letter).map((v) => point(template, v, fill(template.category ?? `Circuit ${letter}`, v))),
  );
}

export function expandTemplate(template: PointTemplate): PointTemplate[] {
  const general = template.category ?? 'General';
  if (has(template, 'z')) {
    return VALVES.map((z) => point(template, { z }, fill(template.category ?? 'Heating', { z })));
  }
  if (has(template, 'i') && has(template, 'k')) {
    return perCircuit(template, (i) => [{ i, k: i.toLowerCase() }]);
  }
  if (has(template, 'i') && has(template, 'x')) {
    return perCircuit(template, (i) => PAIR.map((x) => ({ i, x })));
  }
  if (has(template, 'i')) return perCircuit(template, (i) => [{ i }]);
  if (has(template, 'j') && has(template, 'x')) {
    return BOARDS.flatMap((j) => PAIR.map((x) => point(template, { j, x }, general)));
  }
  if (has(template, 'j')) return BOARDS.map((j) => point(template, { j }, general));
  if (has(template, 'x')) return PAIR.map((x) => point(template, { x }, general));
  if (has(template, 'k')) {
    return MONITORED_CIRCUITS.map((l) => point(template, { k: l.toLowerCase() }, general));
  }
  return [{ ...template, category: general }];
}

export function expandCatalogue(templates: readonly PointTemplate[] = POINT_TEMPLATES): MonitoringPoint[] {
  return templates.flatMap(expandTemplate).map(withSearchAliases);
}

// Only a search needs a point's aliases: each point works its own out when first asked,
// which keeps them off the page's start.
function withSearchAliases(point: PointTemplate): MonitoringPoint {
  let aliases: string[] | undefined;
  return Object.defineProperty(point, 'searchAliases', {
    enumerable: true,
    get: () => (aliases ??= searchAliases(point.title)),
  }) as MonitoringPoint;
}

/** The expanded catalogue, in template order. */
export const MONITORING_POINTS: readonly MonitoringPoint[] = expandCatalogue();
