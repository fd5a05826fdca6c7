import type { WidgetDescriptor } from '../../lib/monitoring/widgets';

// Trend templates as the page keeps them: the record, the built-in template, names,
// limits and the comparison that marks unsaved changes.

export type TrendMode = 'device' | 'file';

export interface GraphWidget extends WidgetDescriptor {
  type: 'graph';
  topic_titles: string[];
  widgetSize: string;
}

export interface TrendTemplate {
  id: string;
  name: string;
  description?: string;
  mode: TrendMode;
  widgets: GraphWidget[];
  widgetOrder: string[];
  createdAt: number;
  updatedAt: number;
  isDefault: boolean;
}

export const BUILT_IN_ID = '__default__';
export const MAX_TEMPLATES = 50;
export const MAX_GRAPHS = 50;
export const MAX_NAME = 50;
export const MAX_DESCRIPTION = 200;

export const builtInTemplate = (): TrendTemplate => ({
  id: BUILT_IN_ID,
  name: 'Corvane Template',
  description:
    'Built-in default template. Template is excluded from auto-save and cannot be deleted. You must save changes to a new template.',
  mode: 'device',
  widgets: [],
  widgetOrder: [],
  createdAt: 0,
  updatedAt: 0,
  isDefault: true,
});

export const isBuiltIn = (t: { id: string } | null | undefined) => !t || t.id === BUILT_IN_ID;

/** "template-<ms>-<9 base-36 characters>". */
export function newTemplateId(now = Date.now(), random: () => number = Math.random): string {
  let tail = '';
  while (tail.length < 9) tail += Math.floor(random() * 36).toString(36);
  return `template-${now}-${tail}`;
}

/** `name` trimmed and made unique among `taken`: "<name cut to fit> (<n>)", n from 2. */
export function uniqueName(name: string, taken: readonly string[]): string {
  const base = name.trim();
  if (!taken.includes(base)) return base;
  for (let n = 2; ; n++) {
    const suffix = ` (${n})`;
    const candidate = base.slice(0, MAX_NAME - suffix.length) + suffix;
    if (!taken.includes(candidate)) return candidate;
  }
}

/** "Template <n>" with the smallest n ≥ 1 not taken by a template of exactly that name. */
export function nextBlankName(names: readonly string[]): string {
  for (let n = 1; ; n++) if (!names.includes(`Template ${n}`)) return `Template ${n}`;
}

export const plural = (n: number, word: string) => `${n} ${word}${n === 1 ? '' : 's'}`;

/** Why importing `chosen` files is refused with `stored` templates kept, or null. */
export function importRefusal(chosen: number, stored: number): string | null {
  const room = MAX_TEMPLATES - stored;
  if (chosen <= room) return null;
  if (room <= 0) return 'Template limit reached (50). Delete a template to import more.';
  return `Cannot import ${plural(chosen, 'template')}. You can only add ${plural(room, 'more template')} (currently ${stored}/50).`;
}

const layoutOnly = new Set(['x', 'y', 'w', 'h', 'widgetSize']);

function widgetKey(w: WidgetDescriptor, ignoreLayout: boolean): string {
  const entries = Object.entries(w)
    .filter(([k, v]) => v !== undefined && !(ignoreLayout && layoutOnly.has(k)))
    .sort(([a], [b]) => a.localeCompare(b));
  return JSON.stringify(entries);
}

/**
 * Whether the page's widgets and order differ from a template's; for the built-in the
 * positions and sizes of widgets are not compared.
 */
export function widgetsDiffer(
  widgets: readonly WidgetDescriptor[],
  order: readonly string[],
  base: { widgets: readonly WidgetDescriptor[]; widgetOrder: readonly string[] },
  ignoreLayout: boolean,
): boolean {
  if (widgets.length !== base.widgets.length) return true;
  if (order.join('\n') !== base.widgetOrder.join('\n')) return true;
  return widgets.some((w, n) => widgetKey(w, ignoreLayout) !== widgetKey(base.widgets[n], ignoreLayout));
}

/** A new graph widget: "Graph <n + 1>", no data points, size 2x2. */
export const newGraph = (count: number, now = Date.now()): GraphWidget => ({
  id: `graph-${now}`,
  title: `Graph ${count + 1}`,
  type: 'graph',
  topic_titles: [],
  widgetSize: '2x2',
});

/** The outcome texts of a template import: the toast (and whether it is an error) and the view's line. */
export function templateImportMessage(
  ok: number,
  total: number,
): { toast: string; error: boolean; view: string } {
  const failed = total - ok;
  if (ok === 0) {
    const text =
      total === 1
        ? "Couldn't import the template. Check that it's a Corvane template file."
        : `Couldn't import ${total} templates. Check that they're Corvane template files.`;
    return { toast: text, error: true, view: text };
  }
  if (failed > 0)
    return {
      toast: `Imported ${ok} of ${total} templates. ${failed} couldn't be read.`,
      error: true,
      view: `Imported ${ok} of ${total} ${total > 1 ? 'templates' : 'template'}.`,
    };
  const text = `Imported ${plural(ok, 'template')}`;
  return { toast: text, error: false, view: text };
}
