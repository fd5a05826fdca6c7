import { describe, expect, it } from 'vitest';
import {
  breakpointFor,
  DEFAULT_BREAKPOINTS,
  displayOrder,
  layoutSignature,
  placeWidgets,
  rowHeightFor,
} from '../src/lib/monitoring/grid-placement';
import { layoutKey, loadMonitoringLayout, saveMonitoringLayout } from '../src/lib/monitoring/layout-memory';
import { topicsForWidgets } from '../src/lib/monitoring/topic-sets';
import type { WidgetDescriptor } from '../src/lib/monitoring/widgets';

const w = (id: string, type: string, widgetSize?: string): WidgetDescriptor => ({
  id,
  type,
  title: id,
  widgetSize,
});

function memoryStorage(initial: Record<string, string> = {}) {
  const data = new Map(Object.entries(initial));
  return {
    data,
    getItem: (k: string) => data.get(k) ?? null,
    setItem: (k: string, v: string) => void data.set(k, v),
  };
}

describe('widget grid placement', () => {
  it('places first-fit in display order and holds sizes to the grid', () => {
    const items = placeWidgets(
      [w('g', 'graph'), w('d', 'dashboard'), w('big', 'table', '9x40'), w('p', 'psychChart', '1x1')],
      3,
    );
    expect(items.map(({ i, x, y, w, h }) => [i, x, y, w, h])).toEqual([
      ['g', 0, 0, 2, 2],
      ['d', 2, 0, 1, 2],
      ['big', 0, 2, 3, 12],
      ['p', 0, 14, 1, 2],
    ]);
    expect(items[0]).toMatchObject({ minW: 1, minH: 1, maxW: 3, maxH: 12 });
  });

  it('fills a hole left by a wide widget before going lower', () => {
    const items = placeWidgets([w('a', 'envelope'), w('b', 'graph'), w('c', 'envelope', '1x1')], 3);
    expect(items.map(({ i, x, y }) => [i, x, y])).toEqual([
      ['a', 0, 0],
      ['b', 1, 0],
      ['c', 0, 1],
    ]);
  });

  it.each([
    [800, 348],
    [1400, 348],
    [1600, 396],
    [3000, 400],
  ])('window height %i gives rows of %i px', (height, rows) => expect(rowHeightFor(height)).toBe(rows));

  it.each([
    [2561, 'xl'],
    [2560, 'lg'],
    [1281, 'md'],
    [901, 'sm'],
    [900, 'xs'],
  ])('width %i is breakpoint %s', (width, name) =>
    expect(breakpointFor(width, DEFAULT_BREAKPOINTS)).toBe(name),
  );

  it('orders by the stored order, then the rest; signatures ignore item order', () => {
    const widgets = [w('a', 'x'), w('b', 'x'), w('c', 'x')];
    expect(displayOrder(widgets, ['c', 'gone', 'a']).map((x) => x.id)).toEqual(['c', 'a', 'b']);
    const one = { i: 'a', x: 0, y: 0, w: 1, h: 1 };
    const two = { i: 'b', x: 1, y: 0, w: 1, h: 1 };
    expect(layoutSignature([one, two])).toBe(layoutSignature([two, one]));
  });
});

describe('layout memory', () => {
  const defaults = [
    w('psych-chart', 'psychChart'),
    w('general-dashboard-1', 'dashboard'),
    w('new', 'dashboard'),
  ];

  it('drops unknown stored ids, appends new defaults and keeps stored sizes', () => {
    const storage = memoryStorage({
      [layoutKey('u1', 'general')]: JSON.stringify({
        widgetOrder: ['general-dashboard-1', 'removed', 'psych-chart'],
        widgetSizes: { 'general-dashboard-1': '2x3' },
      }),
    });
    const loaded = loadMonitoringLayout('u1', 'general', defaults, storage);
    expect(loaded.widgetOrder).toEqual(['general-dashboard-1', 'psych-chart', 'new']);
    expect(loaded.widgets[1].widgetSize).toBe('2x3');
  });

  it('falls back to the defaults on unreadable text and without a unit', () => {
    const storage = memoryStorage({ [layoutKey('u1', 'general')]: '{not json' });
    expect(loadMonitoringLayout('u1', 'general', defaults, storage).widgetOrder).toEqual(
      defaults.map((d) => d.id),
    );
    expect(loadMonitoringLayout(undefined, 'general', defaults, storage).widgets).toEqual(defaults);
  });

  it('saves order by row then column and sizes; reading back gives the same layout', () => {
    const storage = memoryStorage();
    const items = placeWidgets(defaults, 3).map((it) =>
      it.i === 'new' ? { ...it, x: 0, y: 0 } : { ...it, y: it.y + 2 },
    );
    const saved = saveMonitoringLayout('u1', 'general', defaults, items, storage);
    expect(saved.widgetOrder[0]).toBe('new');
    expect(JSON.parse(storage.data.get(layoutKey('u1', 'general'))!)).toEqual({
      widgetOrder: saved.widgetOrder,
      widgetSizes: { 'psych-chart': '1x2', 'general-dashboard-1': '1x2', new: '1x2' },
    });
    expect(loadMonitoringLayout('u1', 'general', defaults, storage).widgetOrder).toEqual(saved.widgetOrder);
  });
});

describe('topics of widgets', () => {
  it('collects dashboard rows, envelopes and psychrometric points once each', () => {
    const topics = topicsForWidgets([
      {
        id: 'd',
        type: 'dashboard',
        title: 'd',
        rows: [
          { type: 'single', topic: 'Space Temp' },
          { type: 'dual', title: 'x', topics: ['Space Temp', 'Unknown point'] },
        ],
      },
      { id: 'e', type: 'envelope', title: 'e', circuit: 'B' },
      { id: 'bad', type: 'envelope', title: 'e', circuit: 'Z' },
      { id: 'p', type: 'psychChart', title: 'p' },
    ]);
    expect(topics.filter((t) => t === 'sts/i/space/temp')).toHaveLength(1);
    expect(topics).toContain('cfg/i/circuitB/envelope');
    expect(topics.some((t) => t.includes('circuitZ'))).toBe(false);
    expect(topics).toContain('sts/i/oa/temp');
  });
});
